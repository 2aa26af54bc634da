// Every rule of the host's contract: its ID, level, source, what it checks
// and the function that checks it. `plughost check --list` prints this table.
#include "Check.h"
#include "rules/Rules.h"

namespace {

constexpr RuleLevel MUST = RuleLevel::Must;
constexpr RuleLevel SHOULD = RuleLevel::Should;
const char ClassLibraryHost[] = "class-library host";

const std::vector<Rule> Rules = {
    // binary
    {"binary.pe64", MUST, "Ferolinde.h: a 64-bit Windows DLL", "the file is a PE32+ DLL for x64", checkPe64, 0},
    {"binary.exports", MUST, "Ferolinde.h: seventeen flat exports, bound by name",
     "the seventeen exports are there by name", checkExportNames, 0},
    {"binary.ordinals", MUST, "FerolindeExports.h: the ordinal it keeps for good (hosts may bind by ordinal)",
     "each export sits at its fixed ordinal", checkExportOrdinals, 0},
    {"binary.extra-exports", SHOULD, "FerolindeExports.h: the ordinal table",
     "no export beyond the seventeen (ordinals 1 to 3 stay free)", checkNoExtraExports, 0},
    {"binary.imports", MUST, "Ferolinde.h: loaded beside the host, with nothing installed",
     "imports only DLLs that every Windows has", checkImports, 0},

    // lifecycle
    {"lifecycle.load-cycles", MUST, "Ferolinde.h: every call between load and unload",
     "100 load and unload cycles leave the process heap, committed memory and TLS slots where they were",
     checkLoadCycles, 0},
    {"lifecycle.handles", MUST, "Ferolinde.h: every call between load and unload",
     "100 load and unload cycles leave the handle count where it was", checkHandleCount, 0},
    {"lifecycle.threads", MUST, "Ferolinde.h: calls may come from any thread",
     "64 threads attach, call and detach; the component answers as before and its lock is free",
     checkThreadAttach, 0},
    {"lifecycle.first-call", MUST, "Ferolinde.h: none needs PElectro first",
     "the first calls right after a load answer as later ones do", checkFirstCall, 0},

    // buffers
    {"buffers.text-sizes", MUST, "Ferolinde.h: a text buffer receives at most size - 1 code units and a zero",
     "GetCompo and PrintCompo, at every size from 1 to the answer's length + 2, write the answer cut at size - 1 "
     "and a zero, nothing past them",
     checkTextBufferSizes, 0},
    {"buffers.text-size-below-one", MUST,
     "Ferolinde.h: a size below 1 fails (range check; the smallest int32 an integer overflow)",
     "sizes 0, -1 and INT32_MIN raise the Conventions' error and write nothing", checkTextSizeBelowOne, 0},
    {"buffers.short-strings", MUST, "Ferolinde.h: each cut at the low 8 bits of its maximum, no byte after it",
     "Identity uses only the low 8 bits of each maximum and writes nothing past length byte + text",
     checkShortStrings, 0},

    // arguments and results
    {"arguments.upper-bits", MUST, "Ferolinde.h: the exact argument list",
     "junk in the upper bits of narrow arguments, and beside 16-bit values passed by address, changes nothing",
     checkUpperBits, 0},
    {"arguments.booleans", MUST, "Ferolinde.h: a Boolean is one byte: any non-zero argument counts as true",
     "every non-zero Boolean byte counts as true; an out-Boolean is one byte", checkBooleanArguments, 0},
    {"arguments.results", MUST, "Ferolinde.h: a true result is 1",
     "results in their declared width; Boolean results are 0 or 1, true is 1", checkResultWidths, 0},

    // text
    {"text.print-end", MUST, "Ferolinde.h: from 2 only *endOfLines = true. Fails: index < 0",
     "past the last line PrintCompo writes only the end marker; a negative index raises the list error and "
     "writes nothing",
     checkPrintEnd, 0},
    {"text.identity-ascii", SHOULD, "Ferolinde.h: the identity strings, read through the ANSI code page",
     "the identity strings are printable ASCII", checkIdentityAscii, 0},

    // records
    {"records.inside", MUST, "Ferolinde.h: writes into component `index` ... into *component",
     "every record write stays inside its record: no other element, no array header, nothing beyond",
     checkRecordsInside, 0},
    {"records.bad-index", MUST, "Ferolinde.h: an index at or beyond its count fails (range check)",
     "an index at or beyond the count, or an empty array, raises the range-check error with nothing written",
     checkBadIndex, 0},
    {"records.writes-before-failure", MUST,
     "Ferolinde.h: what the export wrote before the check stays, nothing after it is written",
     "a failed InitParCompo keeps exactly the writes of a successful call up to its failing check",
     checkWritesBeforeFailure, 0},
    {"records.counter-and-references", MUST,
     "Ferolinde.h: ++*counter; holds a reference on its Double array for the call",
     "the counter goes up by one (wrapping raises) and the Double array's reference count ends as it began, "
     "on every path",
     checkCounterAndReferences, 0},

    // errors
    {"errors.exception", MUST, "PluginError.h: non-continuable, code 0x0EEDFADE, seven arguments",
     "every failure is the non-continuable 0x0EEDFADE: argument 0 in the module's code, 1 an error object, "
     "2 to 6 zero",
     checkErrorException, 0},
    {"errors.object", MUST, ClassLibraryHost,
     "the runtime can name, read and destroy the error object: class table, name, size, parent chain, "
     "message and header, harmless method slots",
     checkErrorObject, 0},
    {"errors.kind", MUST, "PluginError.h: TPluginError.kind",
     "the kind, class and list index match the error: range check, integer overflow, list index",
     checkErrorKind, 0},
    {"errors.messages", SHOULD, ClassLibraryHost, "each message is the class library's own text for its error",
     checkErrorMessages, 0},

    // lock
    {"lock.free-after-failure", MUST, "Ferolinde.h: the plug-in's lock is free again",
     "after every failure another thread takes the lock at once", checkLockFreeAfterFailure, 0},
    {"lock.locked-exports-wait", MUST, "Ferolinde.h: calls may come from any thread",
     "the eight exports that take the lock wait while another thread stands inside a locked record write",
     checkLockedExportsWait, 0},
    {"lock.unlocked-exports-never-wait", MUST, "Ferolinde.h: every call is answered at once",
     "the nine exports that take no lock return while another thread holds the lock", checkUnlockedExportsNeverWait,
     0},
    {"lock.threads-languages", MUST, "Ferolinde.h: calls may come from any thread, in any order",
     "8 threads at once, each in its own language, get the one-thread answers and whole records",
     checkThreadsLanguages, 0},

    // language
    {"language.follows-call", MUST, "Ferolinde.h: the title in the language of the call",
     "a title follows the language of the call that asks for it, whatever was stored before",
     checkTitleFollowsCall, 0},
    {"language.non-primary", MUST, "Ferolinde.h: 9 is English, also the title of any unsupported one",
     "an id that is no primary language (1036, 65535) answers as language 9", checkNonPrimaryLanguage, 0},

    // host state
    {"host-state.floating-point", MUST, ClassLibraryHost,
     "load, every call (raising ones too) and unload keep MXCSR and the x87 control word",
     checkFloatingPointControl, 0},

    // bitmap
    {"bitmap.new-each-call", MUST, "Ferolinde.h: writes a new symbol bitmap handle",
     "ImagCompo and DonneCompo give a new bitmap on each call, of the size PointCompo writes",
     checkBitmapNewEachCall, 0},
    {"bitmap.release", MUST, "Ferolinde.h: deletes the bitmap in *bitmap and writes null there",
     "SupImage deletes the bitmap and clears the host's variable", checkBitmapRelease, 0},
    {"bitmap.release-null", MUST, "Ferolinde.h: a null one: nothing", "SupImage of a null handle is harmless",
     checkBitmapReleaseNull, 0},
    {"bitmap.cycles", MUST, "Ferolinde.h: a handle that the host returns once through SupImage",
     "1,000 hand-out and release cycles leave no bitmap behind", checkBitmapCycles, 0},

    // random
    {"random.calls", MUST, "Ferolinde.h: every call, in any order, any number of times",
     "seeded random calls to every export, failing ones too, change no byte outside what each may write",
     checkRandomCalls, 0},

    // expect: the trusted build's answers (--expect)
    {"expect.titles", MUST, "--expect", "the titles in every language of the report", expectTitles, 0},
    {"expect.identity", MUST, "--expect", "the five identity strings", expectIdentity, 0},
    {"expect.print-lines", MUST, "--expect", "the print lines in every language of the report", expectPrintLines,
     0},
    {"expect.records", MUST, "--expect", "every byte of every record the report shows", expectRecords, 0},
    {"expect.bitmap", MUST, "--expect", "the bitmap's size and pixels", expectBitmap, 0},
    {"expect.fixed-answers", MUST, "--expect", "the fixed answers", expectFixedAnswers, 0},
    {"expect.version-block", MUST, "--expect", "the version block's strings and fixed versions",
     expectVersionBlock, 0},
};

}  // namespace

const std::vector<Rule>& ruleTable()
{
    return Rules;
}

const Rule* findRule(const std::string& id)
{
    for (const Rule& rule : Rules)
        if (id == rule.id)
            return &rule;
    return nullptr;
}

std::string familyOf(const Rule& rule)
{
    const std::string id = rule.id;
    return id.substr(0, id.find('.'));
}
