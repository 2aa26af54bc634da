// Every rule of the host's contract: its ID, level, source, what it checks
// and the function that checks it. `plughost check --list` prints this table.
#include "Check.h"

#include <cctype>

#include "rules/Rules.h"

namespace {

constexpr RuleLevel MUST = RuleLevel::Must;
constexpr RuleLevel SHOULD = RuleLevel::Should;
const char ClassLibraryHost[] = "class-library host";

const std::vector<Rule> Rules = {
    // binary
    {"binary.pe64", MUST, "PluginError.h: laid out as its runtime lays out its exception objects on 64-bit Windows", "the file is a PE32+ DLL for x64", checkPe64},
    {"binary.exports", MUST, "Ferolinde.h: Seventeen flat exports, ... bound at run time by name or by ordinal",
     "the seventeen exports are there by name", checkExportNames},
    {"binary.ordinals", MUST, "FerolindeExports.h: the ordinal it keeps for good (hosts may bind by ordinal)",
     "each export sits at its fixed ordinal", checkExportOrdinals},
    {"binary.extra-exports", SHOULD, "FerolindeExports.h: Every export with the ordinal it keeps for good",
     "no export beyond the seventeen (ordinals 1 to 3 stay free)", checkNoExtraExports},
    {"binary.imports", MUST, "Ferolinde.h: Seventeen flat exports, linked through the import library or bound at run time",
     "imports only DLLs that every Windows has", checkImports},
    {"binary.version-block", MUST, "Windows: the VS_FIXEDFILEINFO of a DLL's version block",
     "a version block, where there is one, has the fixed part's signature and structure version 1.0 and "
     "names a DLL (VFT_DLL)",
     checkVersionBlock},

    // lifecycle
    {"lifecycle.load-cycles", MUST, "Ferolinde.h: at any time between load and unload ... keeps no pointer to it",
     "100 load and unload cycles leave the process heap, committed memory and TLS slots where they were",
     checkLoadCycles},
    {"lifecycle.handles", MUST, "Ferolinde.h: at any time between load and unload ... keeps no pointer to it",
     "100 load and unload cycles leave the handle count where it was", checkHandleCount},
    {"lifecycle.threads", MUST, "Ferolinde.h: calls may come from any thread",
     "256 threads attach, some calling and some not, and detach; the component answers as before, its lock is "
     "free, and the heap, committed memory and TLS slots are where they were",
     checkThreadAttach},
    {"lifecycle.first-call", MUST, "Ferolinde.h: none needs PElectro first",
     "the first calls right after a load answer as later ones do", checkFirstCall},
    {"lifecycle.gdi-objects", MUST,
     "Ferolinde.h: The only exception is the symbol bitmap: ImagCompo and DonneCompo create a handle that the host "
     "returns once through SupImage",
     "every export, failing calls too, called 32 times (bitmaps given back through SupImage) leaves the process's "
     "GDI objects where they were",
     checkGdiObjects},

    // buffers
    {"buffers.text-sizes", MUST, "Ferolinde.h: A text buffer (destination, size) receives at most size - 1 UTF-16 code units and a zero",
     "GetCompo's title and every PrintCompo line, in English and each language with a title of its own, at every "
     "size from 1 to the answer's length + 2: the answer cut at size - 1 (or before a surrogate pair it would "
     "split) and a zero, nothing past them",
     checkTextBufferSizes},
    {"buffers.text-size-below-one", MUST,
     "Ferolinde.h: a size below 1 fails (range check; the smallest int32, ... an integer overflow)",
     "sizes 0, -1 and INT32_MIN raise the text buffer's error and write nothing", checkTextSizeBelowOne},
    {"buffers.short-strings", MUST, "Ferolinde.h: each cut at the low 8 bits of its maximum, no byte after it",
     "Identity uses only the low 8 bits of each maximum and writes nothing past length byte + text",
     checkShortStrings},

    // arguments and results
    {"arguments.upper-bits", MUST, "FerolindeExports.h: The exports with their exact argument lists",
     "junk in the upper bits of narrow arguments, and beside 16-bit values passed by address, changes nothing",
     checkUpperBits},
    {"arguments.booleans", MUST, "Ferolinde.h: a Boolean is one byte: any non-zero argument counts as true",
     "every non-zero Boolean byte counts as true; an out-Boolean is one byte", checkBooleanArguments},
    {"arguments.results", MUST, "Ferolinde.h: a true result is 1",
     "results in their declared width; Boolean results are 0 or 1, true is 1", checkResultWidths},

    // text
    {"text.print-end", MUST, "Ferolinde.h: from 2 only *endOfLines = true. Fails: index < 0, size",
     "past the last line PrintCompo writes only the end marker; a negative index raises the list error and "
     "writes nothing",
     checkPrintEnd},
    {"text.identity-no-zero-bytes", MUST, "Ferolinde.h: each a length byte and then that many ASCII bytes, no terminating zero",
     "no identity string's length byte counts a zero byte", checkIdentityZeroBytes},
    {"text.identity-ascii", SHOULD, "Ferolinde.h: each a length byte and then that many ASCII bytes",
     "the identity strings hold only printable ASCII (a zero byte: text.identity-no-zero-bytes)", checkIdentityAscii},

    // records
    {"records.inside", MUST, "Ferolinde.h: the plug-in writes into it during the call",
     "every record write stays inside its record: no other element, no array header, nothing beyond",
     checkRecordsInside},
    {"records.bad-index", MUST, "Ferolinde.h: an index at or beyond its count fails (range check)",
     "an index at or beyond the count, or an empty array, raises the range-check error with nothing written",
     checkBadIndex},
    {"records.writes-before-failure", MUST,
     "Ferolinde.h: What the export wrote before the check stays, nothing after it is written",
     "a failed InitParCompo keeps exactly the writes of a successful call up to its failing check",
     checkWritesBeforeFailure},
    {"records.counter-and-references", MUST,
     "Ferolinde.h: ++*counter ... InitParCompo holds a reference on its Double array `values` ... for the call",
     "the counter goes up by one (wrapping raises) and the Double array's reference count ends as it began, "
     "on every path",
     checkCounterAndReferences},
    {"records.whole-indices", MUST,
     "Ferolinde.h: uint16_t index ... into component `index`; Writes component `index` ... then parameter "
     "*parameterIndex",
     "component and parameter indices 255, 256, 0x7FFF, 0x8000 and 0xFFFF of 65,536-element arrays each reach "
     "their own element, whole, and no other",
     checkWholeIndices},
    {"records.host-fields", MUST,
     "HostRecords.h: componentIndex: the component's index, zero-extended; counterValue: the host counter after "
     "the increment",
     "the parameter record's component index and counter copy hold their whole values, no byte of the host's left "
     "in them",
     checkHostFields},
    {"records.quiet-between-calls", MUST, "Ferolinde.h: the plug-in writes into it during the call and keeps no pointer to it",
     "no byte of the host memory a call was given changes after the call returned (one quiet wait of 150 ms)",
     checkQuietBetweenCalls},

    // errors
    {"errors.exception", MUST, "PluginError.h: a non-continuable Windows structured exception with code FEROLINDE_ERROR_CODE and seven arguments",
     "every failure is the non-continuable 0x0EEDFADE: argument 0 in the module's code, 1 an error object, "
     "2 to 6 zero",
     checkErrorException},
    {"errors.object", MUST, ClassLibraryHost,
     "the runtime can name, read and destroy the error object: class table, name, size, parent chain, "
     "message and header, harmless method slots",
     checkErrorObject},
    {"errors.kind", MUST, "PluginError.h: TPluginError.kind",
     "the kind, class and list index match the error: range check, integer overflow, list index",
     checkErrorKind},
    {"errors.messages", SHOULD, ClassLibraryHost, "each message is the class library's own text for its error",
     checkErrorMessages},

    // lock
    {"lock.free-after-failure", MUST, "Ferolinde.h: the plug-in's lock is free again",
     "after every failure another thread takes the lock at once", checkLockFreeAfterFailure},
    {"lock.locked-exports-wait", MUST, "Ferolinde.h: calls may come from any thread",
     "the eight exports that take the lock wait while another thread stands inside a locked record write",
     checkLockedExportsWait},
    {"lock.unlocked-exports-never-wait", MUST, "Ferolinde.h: Every call is answered at once on the caller's thread",
     "the nine exports that take no lock return while another thread holds the lock", checkUnlockedExportsNeverWait},
    {"lock.threads-languages", MUST, "Ferolinde.h: calls may come from any thread, in any order",
     "8 threads at once, each in its own language, get the one-thread answers and whole records",
     checkThreadsLanguages},

    // language
    {"language.follows-call", MUST, "Ferolinde.h: Stores the language; writes the title in it to the text buffer",
     "a title follows the language of the call that asks for it, whatever was stored before",
     checkTitleFollowsCall},
    {"language.non-primary", MUST, "Ferolinde.h: 9 is English, also the title of any unsupported one",
     "an id that is no primary language (1036, 65535) answers as language 9", checkNonPrimaryLanguage},

    // host state
    {"host-state.floating-point", MUST, ClassLibraryHost,
     "load, every call (raising ones too) and unload keep MXCSR and the x87 control word",
     checkFloatingPointControl},
    {"host-state.call-time", SHOULD, "Ferolinde.h: Every call is answered at once on the caller's thread",
     "every export's call returns within 1 s (one slower is timed twice more, alone)", checkCallTime},

    // bitmap
    {"bitmap.new-each-call", MUST, "Ferolinde.h: Writes a new ... symbol bitmap handle to *bitmap",
     "ImagCompo and DonneCompo give a new bitmap on each call, of the size PointCompo writes",
     checkBitmapNewEachCall},
    {"bitmap.release", MUST, "Ferolinde.h: Deletes the bitmap in *bitmap ... and writes null there",
     "SupImage deletes the bitmap and clears the host's variable", checkBitmapRelease},
    {"bitmap.release-null", MUST, "Ferolinde.h: Deletes the bitmap in *bitmap (a null one: nothing)", "SupImage of a null handle is harmless",
     checkBitmapReleaseNull},
    {"bitmap.cycles", MUST, "Ferolinde.h: a handle that the host returns once through SupImage",
     "1,000 hand-out and release cycles leave no bitmap behind", checkBitmapCycles},

    // random
    {"random.calls", MUST, "Ferolinde.h: calls may come from any thread, in any order, at any time between load and unload",
     "seeded random calls to every export, failing ones too, change no byte outside what each may write",
     checkRandomCalls},

    // expect: the trusted build's answers (--expect)
    {"expect.titles", MUST, "--expect", "the titles in every language of the report", expectTitles},
    {"expect.identity", MUST, "--expect", "the five identity strings", expectIdentity},
    {"expect.print-lines", MUST, "--expect", "the print lines in every language of the report", expectPrintLines},
    {"expect.records", MUST, "--expect", "every byte of every record the report shows", expectRecords},
    {"expect.bitmap", MUST, "--expect", "the bitmap's size and pixels", expectBitmap},
    {"expect.fixed-answers", MUST, "--expect", "the fixed answers", expectFixedAnswers},
    {"expect.version-block", MUST, "--expect",
     "the version block: its fixed part, translations and every string of every string table", expectVersionBlock},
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

bool validRuleGlob(const std::string& glob)
{
    for (char c : glob)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '*' || c == '?'))
            return false;
    return !glob.empty();
}

namespace {

bool globMatches(const char* glob, const char* text)
{
    if (*glob == 0)
        return *text == 0;
    if (*glob == '*')
        return globMatches(glob + 1, text) || (*text != 0 && globMatches(glob, text + 1));
    return *text != 0 && (*glob == '?' || *glob == *text) && globMatches(glob + 1, text + 1);
}

}  // namespace

bool ruleMatches(const std::string& glob, const Rule& rule)
{
    return globMatches(glob.c_str(), rule.id) || glob == familyOf(rule);
}
