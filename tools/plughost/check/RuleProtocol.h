// What a rule's child process tells its parent: one line per event on its
// standard output, a tag, a space and the text, with backslash, carriage
// return and newline escaped.
//   start RULE            first thing, before the DLL is touched
// The calls of the component are posted on the call board (CallBoard.h);
// only a call that finds no slot there is told by lines:
//   call THREAD TEXT      a call about to be made on that thread, within the budget of one call
//   hold THREAD MS TEXT   the same for what the rule holds on purpose: its own wait of MS ms
//   return THREAD         that thread's call came back (or raised)
//   note TEXT             a figure or a remark of the rule
//   crash TEXT            a fault inside a call: code, where, which call
//   fence TEXT            a call touched the guard page past host memory
//   failure-called TEXT, failure-happened TEXT, failure-expected TEXT
//                         one kept failure, in that order
//   failures N            how many failures the rule saw in all
//   reason TEXT           why SKIPPED, or why ERROR: what this machine could not give
//   seeded SEED           the rule drew from its seed
//   verdict NAME          last: PASSED, FAILED, WARNING, SKIPPED or ERROR
// A batch (several rules in one child) gives these lines for each rule in
// turn, from its start to its verdict; the child ends after a verdict when
// the rule left the process other than it found it, with
//   left TEXT             what the rule left (the rest run in fresh children)
// At a fault, after its crash or fence line:
//   frame OFFSET          a frame of the checked DLL, innermost first: the
//                         hex offset in its image of the faulting
//                         instruction, or of the last byte of a call
//   faulted THREAD ADDRESS  last, with --dump-dir: the faulting thread and the
//                         address of its EXCEPTION_POINTERS; the child waits
//                         for the parent to write its minidump and end it
#pragma once

#include <string>

// The tags above, one name for the child that writes them and the parent
// that reads them.
enum class ProtocolTag {
    Start,
    Call,
    Hold,
    Return,
    Note,
    Crash,
    Fence,
    FailureCalled,
    FailureHappened,
    FailureExpected,
    Failures,
    Reason,
    Seeded,
    Verdict,
    Frame,
    Faulted,
    Left,
    Unknown  // a tag the parent passes over
};

inline const char* protocolTagName(ProtocolTag tag)
{
    switch (tag) {
    case ProtocolTag::Start:
        return "start";
    case ProtocolTag::Call:
        return "call";
    case ProtocolTag::Hold:
        return "hold";
    case ProtocolTag::Return:
        return "return";
    case ProtocolTag::Note:
        return "note";
    case ProtocolTag::Crash:
        return "crash";
    case ProtocolTag::Fence:
        return "fence";
    case ProtocolTag::FailureCalled:
        return "failure-called";
    case ProtocolTag::FailureHappened:
        return "failure-happened";
    case ProtocolTag::FailureExpected:
        return "failure-expected";
    case ProtocolTag::Failures:
        return "failures";
    case ProtocolTag::Reason:
        return "reason";
    case ProtocolTag::Seeded:
        return "seeded";
    case ProtocolTag::Verdict:
        return "verdict";
    case ProtocolTag::Frame:
        return "frame";
    case ProtocolTag::Faulted:
        return "faulted";
    case ProtocolTag::Left:
        return "left";
    case ProtocolTag::Unknown:
        break;
    }
    return "";
}

inline ProtocolTag protocolTagNamed(const std::string& name)
{
    for (int tag = 0; tag < static_cast<int>(ProtocolTag::Unknown); ++tag)
        if (name == protocolTagName(static_cast<ProtocolTag>(tag)))
            return static_cast<ProtocolTag>(tag);
    return ProtocolTag::Unknown;
}

inline std::string protocolEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

inline std::string protocolUnescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            out += text[i] == 'n' ? '\n' : text[i] == 'r' ? '\r' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}
