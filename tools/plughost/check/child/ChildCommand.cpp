/*
 * Builds the command line that starts a child for a batch of rules and, inside that child, turns
 * the words back into rules, settings and a call board. The two halves must stay in step: an
 * option that childCommandLine adds needs its branch in parseChildArguments, or the child ends
 * with ExitBadArguments. Whatever can refuse the start comes before runChildRules, which takes
 * over the process and does not come back.
 */
#include "ChildCommand.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "CallBoard.h"
#include "CommandLine.h"
#include "ExpectedAnswers.h"
#include "ExitStatus.h"
#include "HostProgram.h"
#include "run/ChildProcess.h"

std::wstring childCommandLine(const std::vector<const Rule*>& rules, unsigned start, const RunSettings& settings,
                              HANDLE callBoard)
{
    std::wstring ids;
    // Each id is widened char by char, which suits plain ASCII ids; an id must hold no comma,
    // since the child splits the list there.
    for (const Rule* rule : rules)
        ids += (ids.empty() ? L"" : L",") + std::wstring(rule->id, rule->id + std::strlen(rule->id));
    std::wstring command = quotedArgument(programPath()) + L" check-child --rule " + ids + L" --start " +
                           std::to_wstring(start) + L" --seed " + std::to_wstring(settings.seed) + L" --level " +
                           std::to_wstring(settings.level);
    // Left out when empty, because the parser refuses an empty value for this option and for
    // --dump-dir.
    if (!settings.expectPath.empty())
        command += L" --expect " + quotedArgument(settings.expectPath);
    if (!settings.dumpDir.empty())
        command += L" --dump-dir " + quotedArgument(settings.dumpDir);
    // An inherited handle keeps its value in the child, so the number alone is enough to pass it
    // on.
    if (callBoard != nullptr)
        command += L" --board " + std::to_wstring(reinterpret_cast<uintptr_t>(callBoard));
    return command + L" -- " + quotedArgument(settings.dllPath);
}

namespace {

struct ChildArguments {
    std::vector<const Rule*> rules;
    unsigned start = 1;
    RunSettings settings;
    ChildBoard board;
};

// On false, `arguments` may be partly filled and must not be used.
bool parseChildArguments(const std::vector<std::wstring>& words, ChildArguments& arguments)
{
    OptionReader reader(words);
    std::vector<std::wstring> dlls;
    bool onlyPaths = false;
    while (reader.next()) {
        const std::wstring& option = reader.option();
        std::wstring value;
        unsigned long long number = 0;
        // Tested first, so that after "--" even a word that looks like an option counts as a path.
        if (onlyPaths) {
            dlls.push_back(reader.word());
        } else if (option == L"--") {
            onlyPaths = true;
        } else if (option == L"--rule" && reader.value(value)) {
            // "id,id,...": a batch.
            for (size_t begin = 0; begin <= value.size();) {
                // For "R1,R2" the comma is at 2, then at 5, the size, and begin = 6 ends the loop.
                // Without the min, npos + 1 would wrap to 0 and the loop would start over for
                // ever.
                const size_t comma = std::min(value.find(L',', begin), value.size());
                arguments.rules.push_back(findRule(utf8(value.substr(begin, comma - begin))));
                begin = comma + 1;
            }
        } else if (option == L"--start" && reader.number(1, 100, number)) {
            arguments.start = static_cast<unsigned>(number);
        } else if (option == L"--seed" && reader.value(value) && parseDecimal(value, ~0ull, number)) {
            arguments.settings.seed = number;
        } else if (option == L"--level" && reader.number(LowestDepthLevel, HighestDepthLevel, number)) {
            arguments.settings.level = static_cast<int>(number);
        } else if (option == L"--expect" && reader.value(value) && !value.empty()) {
            arguments.settings.expectPath = value;
        } else if (option == L"--dump-dir" && reader.value(value) && !value.empty()) {
            arguments.settings.dumpDir = value;
        } else if (option == L"--board" && reader.value(value) && parseDecimal(value, ~0ull, number)) {
            arguments.board.handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number));
        } else {
            // Also reached by a known option whose value is missing or refused, since its whole
            // condition is then false.
            return false;
        }
    }
    // A null entry is an id that findRule did not know: one of them refuses the whole batch.
    if (arguments.rules.empty() || std::count(arguments.rules.begin(), arguments.rules.end(), nullptr) > 0 ||
        dlls.size() != 1)
        return false;
    arguments.settings.dllPath = dlls[0];
    return true;
}

// For plughost's own tests: a child that never begins, as on a machine
// that cannot start processes, for its first N starts.
bool failsThisStartForTests(unsigned start)
{
    wchar_t failing[16];
    const DWORD length = GetEnvironmentVariableW(L"PLUGHOST_TEST_FAILED_CHILD_STARTS", failing, 16);
    unsigned long long failedStarts = 0;
    // A length of 16 or more means the value did not fit and the buffer can't be used. With the
    // variable at 2, starts 1 and 2 fail and start 3 runs.
    return length > 0 && length < 16 && parseDecimal(std::wstring(failing, length), 100, failedStarts) &&
           start <= failedStarts;
}

// For plughost's own tests: a board with only this many slots, so that
// the calls past them are told by lines, as on a full board.
size_t callBoardSlotsForTests()
{
    wchar_t slots[16];
    const DWORD length = GetEnvironmentVariableW(L"PLUGHOST_TEST_CALL_BOARD_SLOTS", slots, 16);
    unsigned long long number = 0;
    return length > 0 && length < 16 && parseDecimal(std::wstring(slots, length), CallBoardSlots, number)
               ? static_cast<size_t>(number)
               : CallBoardSlots;
}

}  // namespace

int runCheckChildCommand(const std::vector<std::wstring>& words)
{
    ChildArguments arguments;
    if (!parseChildArguments(words, arguments))
        return ExitBadArguments;
    // Lives in this frame, which stays valid for the rules because runChildRules never returns.
    ExpectedAnswers expected;
    std::string problem;
    if (!arguments.settings.expectPath.empty() &&
        !loadExpectedAnswers(arguments.settings.expectPath, expected, problem))
        return ExitBadArguments;
    // Ends the child before it has reported a single line.
    if (failsThisStartForTests(arguments.start))
        return ExitBadArguments;
    arguments.board.slots = callBoardSlotsForTests();
    runChildRules(arguments.rules, arguments.settings, arguments.settings.expectPath.empty() ? nullptr : &expected,
                  arguments.board);
}
