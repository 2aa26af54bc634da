// The clause table. Words come from Ferolinde.h, FerolindeExports.h,
// symbol/HostRecords.h and PluginError.h where they say it, word for word
// ("..." leaves words out, [...] is a note of this table's); "contract:"
// marks a statement of the host's contract that no header spells out.
//
// A rule is named for a clause only when it judges that clause and a
// broken build of the test component (or a test) shows it catching it:
// Variants.txt gives each broken build the clause it breaks, and the check
// tests hold the two tables to each other. A clause no rule is shown
// catching says why, in one of three ways: "outside the DLL:" (no host can
// see it), "not shown:" (a rule reads it, no broken build shows it caught),
// "no rule:" (a host could judge it; no rule does yet).
#include "ClauseTable.h"

#include <cctype>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "kit/ExportCount.h"

namespace {

// The value of the `unchecked` column in a row that names rules. clauseTableProblem reads null as
// "no reason given", so a row with Checked must have at least one rule, and a row whose rules are
// "" must put a reason here in its place.
constexpr const char* Checked = nullptr;
// Why no host sees how wide a language argument is read, where it is only stored.
constexpr const char* LanguageReadWider =
    "outside the DLL: the stored language is read only by the title lookup, and every title request stores its "
    "own first, so no answer shows a language read wider";

// The count of the exports, in the clauses' words.
const std::string ExportNamesWords = "Ferolinde.h: " + exportCountInWords(true) +
                                     " flat exports, linked through the import library or bound at run time by name";
// This string and ExportNamesWords must stay above the table and must not change afterwards. Their
// rows keep only the pointer from c_str(), which holds as long as the string lives unmodified.
// Objects of one source file are built from top to bottom and destroyed in reverse, so both
// strings exist before the table takes their pointers and outlast it. Moved below the table, they
// would be read before they were built.
const std::string NothingMoreWords =
    "contract: " + exportCountInWords() + " functions, by name; ordinals 1 to 3 carry no export";

// A row holds the clause's ID, its words, the exports it concerns, the rules that judge it, and
// Checked or the reason why no rule does. Rules are separated by spaces in one string:
// "text.print-outputs text.print-end expect.print-lines" is three rules. The exports column holds
// export names, "every export" or "the module". A few rows end with a sixth text that gives
// amounts, such as "one 64-byte heap block"; the functions below do not read it. IDs must be
// unique, and the order of the rows is the order in which clausesOfRule and clauseTableProblem
// work through them.
const std::vector<Clause> Clauses = {
    // The module as a file.
    {"module.pe64", "PluginError.h: laid out as its runtime lays out its exception objects on 64-bit Windows",
     "the module", "binary.pe64", Checked},
    {"module.exports.names", ExportNamesWords.c_str(), "every export", "binary.exports", Checked},
    {"module.exports.ordinals",
     "FerolindeExports.h: Every export with the ordinal it keeps for good (hosts may bind by ordinal)", "every export",
     "binary.ordinals", Checked},
    {"module.exports.nothing-more", NothingMoreWords.c_str(), "the module", "binary.extra-exports", Checked},
    {"module.imports.every-windows", "contract: no dependencies beyond the language's standard library", "the module",
     "binary.imports", Checked},
    {"module.reads.nothing-outside",
     "contract: the plug-in reads no files, registry keys or environment variables; its inputs are the arguments "
     "of each call and its own resources",
     "every export", "host-state.no-outside-input", Checked},
    {"module.windows.none", "contract: opens no windows ... shows no messages", "every export",
     "host-state.thread-settings lifecycle.load-leaves-nothing", Checked},
    {"module.logs.nothing", "contract: the plug-in logs nothing", "every export", "lifecycle.load-leaves-nothing",
     Checked},

    // Calls: when, where, how long.
    {"calls.any-order.no-pelectro-first",
     "Ferolinde.h: calls may come ... in any order, at any time between load and unload: none needs PElectro first",
     "every export", "lifecycle.first-call", Checked},
    {"calls.any-thread",
     "Ferolinde.h: Every call is answered at once on the caller's thread; calls may come from "
     "any thread",
     "every export", "lifecycle.other-threads", Checked},
    {"calls.answered-at-once", "Ferolinde.h: Every call is answered at once on the caller's thread", "every export",
     "host-state.call-time bitmap.new-each-call", Checked},
    {"calls.no-pointer-kept",
     "Ferolinde.h: Every buffer, record and array passed in belongs to the host; the plug-in writes into it during "
     "the call and keeps no pointer to it",
     "every export", "records.quiet-between-calls", Checked},
    {"calls.never-fails",
     "Ferolinde.h: Never fails. [PElectro, GetTypOp, RInCompo, MemDonDll, CalCompo, ChangeCompo, CtlValCompo, "
     "Identity, PointCompo, InitFlag, ImagCompo, DonneCompo, SupImage]",
     "PElectro GetTypOp RInCompo MemDonDll CalCompo ChangeCompo CtlValCompo Identity PointCompo InitFlag ImagCompo "
     "DonneCompo SupImage",
     "bitmap.release-null", Checked},
    {"calls.no-threads", "contract: the plug-in starts no threads", "every export", "lifecycle.load-leaves-nothing",
     Checked},

    // Arguments: what each export reads, in its width and sign.
    {"args.boolean.any-non-zero", "Ferolinde.h: A Boolean is one byte: any non-zero argument counts as true",
     "DonneCompo", "arguments.booleans", Checked},
    {"args.getcompo.widths",
     "Ferolinde.h: TGetCompoFunction(wchar_t* destination, int32_t size, uint16_t language, uint16_t unused4)",
     "GetCompo", "arguments.upper-bits", Checked},
    {"args.printcompo.widths",
     "Ferolinde.h: TPrintCompoFunction(..., wchar_t* destination, int32_t size, int32_t lineIndex, uint16_t "
     "language, ..., int64_t* firstValue, double* secondValue, TBoolean* endOfLines)",
     "PrintCompo", "arguments.upper-bits", Checked},
    {"args.pelectro.widths",
     "Ferolinde.h: TPElectroFunction(HWND hostWindow, int64_t unused2, uint16_t language, "
     "int64_t unused4)",
     "PElectro", "", LanguageReadWider},
    {"args.changecompo.widths", "Ferolinde.h: TChangeCompoFunction(..., uint16_t language)", "ChangeCompo", "",
     LanguageReadWider},
    {"args.ctlvalcompo.widths", "Ferolinde.h: TCtlValCompoFunction(..., uint16_t language)", "CtlValCompo", "",
     LanguageReadWider},
    {"args.makecompo.index",
     "Ferolinde.h: uint16_t index ... writes the geometry and the name \"Ins\" into "
     "component `index`",
     "MakeCompo", "records.whole-indices", Checked},
    {"args.makecompo.language",
     "Ferolinde.h: TMakeCompoFunction(..., TCompo* const* components, ..., uint16_t "
     "language)",
     "MakeCompo", "", LanguageReadWider},
    {"args.initparcompo.index",
     "Ferolinde.h: TInitParCompoFunction(int64_t unused1, uint16_t index, ... Writes "
     "component `index`",
     "InitParCompo", "records.whole-indices", Checked},
    {"args.initparcompo.parameter-index",
     "Ferolinde.h: const uint16_t* parameterIndex ... then parameter *parameterIndex", "InitParCompo",
     "records.whole-indices", Checked},
    {"args.initparcompo.counter", "Ferolinde.h: uint16_t* counter ... ++*counter", "InitParCompo",
     "arguments.upper-bits", Checked},
    {"args.unused.keep-positions", "Ferolinde.h: Arguments named unused* are ignored but keep their positions",
     "every export", "arguments.unread", Checked},
    {"args.pelectro.unread",
     "Ferolinde.h: TPElectroFunction(HWND hostWindow, int64_t unused2, uint16_t language, "
     "int64_t unused4)",
     "PElectro", "arguments.unread", Checked},
    {"args.rincompo.unread",
     "Ferolinde.h: TRInCompoFunction(int64_t unused1, int64_t unused2, int64_t unused3, "
     "int64_t unused4)",
     "RInCompo", "arguments.unread", Checked},
    {"args.calcompo.unread",
     "Ferolinde.h: TCalCompoFunction(uint16_t unused1, int64_t unused2, int64_t unused3, "
     "uint16_t unused4)",
     "CalCompo", "arguments.unread", Checked},
    {"args.changecompo.unread",
     "Ferolinde.h: TChangeCompoFunction(int64_t unused1, uint16_t unused2, uint16_t "
     "unused3, int64_t unused4, int64_t unused5, int64_t unused6, uint16_t language)",
     "ChangeCompo", "",
     "outside the DLL: ChangeCompo's only effect, the stored language, is replaced by the next call that carries "
     "one before any lookup reads it, so an unused argument stored as the language shows in no answer"},
    {"args.ctlvalcompo.unread",
     "Ferolinde.h: TCtlValCompoFunction(int64_t unused1, int32_t unused2, int32_t "
     "unused3, uint16_t language)",
     "CtlValCompo", "arguments.unread", Checked},
    {"args.getcompo.unread", "Ferolinde.h: TGetCompoFunction(..., uint16_t unused4)", "GetCompo", "arguments.unread",
     Checked},
    {"args.printcompo.unread", "Ferolinde.h: TPrintCompoFunction(int64_t unused1, ..., int64_t unused6, ...)",
     "PrintCompo", "arguments.unread", Checked},
    {"args.makecompo.unread",
     "Ferolinde.h: TMakeCompoFunction(int64_t unused1, uint16_t index, TCompo* const* "
     "components, int64_t unused4, int64_t unused5, int64_t unused6, uint16_t language)",
     "MakeCompo", "arguments.unread", Checked},
    {"args.initparcompo.unread",
     "Ferolinde.h: TInitParCompoFunction(int64_t unused1, ..., int64_t unused6, ..., int64_t unused8, int64_t "
     "unused9, double* values) ... reads no element",
     "InitParCompo", "arguments.unread", Checked},
    {"args.imagcompo.unread", "Ferolinde.h: TImagCompoFunction(int32_t unused1, HBITMAP* bitmap, uint16_t unused3)",
     "ImagCompo", "arguments.unread", Checked},

    // Results.
    {"results.boolean.true-is-1", "Ferolinde.h: A Boolean is one byte: ... a true result is 1",
     "CalCompo MakeCompo InitParCompo", "arguments.results", Checked},
    {"results.boolean.fixed",
     "Ferolinde.h: MakeCompo and InitParCompo answer true and PrintCompo false whenever they return",
     "MakeCompo InitParCompo PrintCompo", "arguments.results", Checked},
    {"results.gettypop", "Ferolinde.h: Answers 4. [a uint16_t]", "GetTypOp", "expect.fixed-answers", Checked},
    {"results.rincompo", "Ferolinde.h: Answers 1. [an int32_t]", "RInCompo", "expect.fixed-answers", Checked},
    {"results.memdondll", "Ferolinde.h: Answers 0. [an int32_t]", "MemDonDll", "expect.fixed-answers", Checked},
    {"results.calcompo", "Ferolinde.h: Answers true. [a TBoolean]", "CalCompo", "expect.fixed-answers", Checked},
    {"results.changecompo", "Ferolinde.h: Stores the language; answers false. [a TBoolean]", "ChangeCompo",
     "expect.fixed-answers", Checked},

    // The language.
    {"language.stored",
     "Ferolinde.h: Stores the language [PElectro, ChangeCompo, CtlValCompo, GetCompo, MakeCompo, PrintCompo]; "
     "contract: CalCompo and InitParCompo leave it untouched",
     "PElectro ChangeCompo CtlValCompo GetCompo MakeCompo PrintCompo", "",
     "outside the DLL: the stored language is read only by the title lookup, and every title request stores its "
     "own first: no answer shows it"},
    {"language.title.follows-call", "Ferolinde.h: Stores the language; writes the title in it to the text buffer",
     "GetCompo", "language.follows-call", Checked},
    {"language.fallback.english",
     "Ferolinde.h: language identifiers are 16-bit Windows primary language ids (9 is English, also the title of "
     "any unsupported one)",
     "GetCompo PrintCompo", "language.non-primary", Checked},
    {"language.threads.own-language", "Ferolinde.h: calls may come from any thread, in any order ... Takes the lock",
     "GetCompo PrintCompo", "lock.threads-languages", Checked},

    // Text buffers.
    {"text.buffer.cut",
     "Ferolinde.h: A text buffer (destination, size) receives at most size - 1 UTF-16 code units; contract: the "
     "first min(length of the text, size - 1) code units",
     "GetCompo PrintCompo", "buffers.text-sizes", Checked},
    {"text.buffer.zero",
     "Ferolinde.h: A text buffer (destination, size) receives at most size - 1 UTF-16 code "
     "units and a zero",
     "GetCompo PrintCompo", "buffers.text-sizes", Checked},
    {"text.buffer.size-below-one", "Ferolinde.h: a size below 1 fails (range check ...)", "GetCompo PrintCompo",
     "buffers.text-size-below-one", Checked},
    {"text.buffer.size-int32-min",
     "Ferolinde.h: a size below 1 fails (range check; the smallest int32, for which size - 1 overflows, an integer "
     "overflow)",
     "GetCompo PrintCompo", "errors.kind", Checked},
    {"text.answers.same-rules",
     "Ferolinde.h: A text buffer (destination, size) receives at most size - 1 UTF-16 "
     "code units and a zero",
     "GetCompo PrintCompo", "text.answers-agree", Checked},
    {"text.buffer.whole-pairs",
     "Ferolinde.h: A text buffer (destination, size) receives at most size - 1 UTF-16 code units and a zero",
     "GetCompo PrintCompo", "buffers.text-whole-pairs", Checked},

    // The title.
    {"text.title.written", "Ferolinde.h: writes the title in it to the text buffer", "GetCompo", "buffers.text-sizes",
     Checked},
    {"text.title.table",
     "contract: the title in thirteen languages (1, 4, 7, 9, 10, 12, 13, 16, 17, 22, 25, 33, 57), English \"Voltage "
     "divider for Osci. /10\"; string id language x 1000",
     "GetCompo", "expect.titles", Checked},
    {"text.title.longest",
     "contract: the resource-string loader returns the text of a string id, at most 1023 code "
     "units",
     "GetCompo PrintCompo", "", "outside the DLL: a component's titles are its own; no host call can make one longer"},

    // Print lines.
    {"text.print.header", "Ferolinde.h: PrintCompo's line 0 is the header, \"Components Ferolinde: \" title \":\"",
     "PrintCompo", "text.answers-agree", Checked},
    {"text.print.header-prefix",
     "Ferolinde.h: PrintCompo's line 0 is the header, \"Components Ferolinde: \" title \":\"", "PrintCompo Identity",
     "text.header-prefix", Checked},
    {"text.print.identity-line",
     "Ferolinde.h: line 1 the identity line: file name, author, version, web site and description, separated by "
     "spaces",
     "PrintCompo", "text.answers-agree expect.print-lines", Checked},
    {"text.print.outputs", "Ferolinde.h: Line 0 or 1 to the text buffer, then 0, -1.0, false out", "PrintCompo",
     "text.print-outputs text.print-end expect.print-lines", Checked},
    {"text.print.end-marker-only", "Ferolinde.h: from 2 only *endOfLines = true", "PrintCompo", "text.print-end",
     Checked},
    {"text.print.negative-index", "Ferolinde.h: Fails: index < 0, size.", "PrintCompo", "errors.list-index", Checked},

    // Identity strings.
    {"text.identity.length-byte", "Ferolinde.h: each a length byte and then that many ASCII bytes, no terminating zero",
     "Identity", "text.identity-no-zero-bytes", Checked},
    {"text.identity.ascii", "Ferolinde.h: each a length byte and then that many ASCII bytes", "Identity",
     "text.identity-ascii", Checked},
    {"text.identity.low-8-bits", "Ferolinde.h: each cut at the low 8 bits of its maximum", "Identity",
     "buffers.short-strings", Checked},
    {"text.identity.no-byte-after", "Ferolinde.h: each cut at the low 8 bits of its maximum, no byte after it",
     "Identity", "buffers.short-strings", Checked},
    {"text.identity.values",
     "contract: IdentDescription \"Diviseur V Osci./10\", IdentAuthor \"Kvo\", IdentVersion \"V16.0\", "
     "IdentWebSite, IdentFileName \"Ferolinde\", in that order",
     "Identity", "expect.identity", Checked},

    // Records: geometry and the component record.
    {"records.point.geometry",
     "Ferolinde.h: Writes the symbol geometry (16 x 16, points (8, 0) and (8, 15)) into *component",
     "PointCompo DonneCompo MakeCompo InitParCompo", "records.host-bytes", Checked},
    {"records.point.point-byte", "HostRecords.h: uint8_t pointByte; /* 11: written 0 */",
     "PointCompo DonneCompo MakeCompo InitParCompo", "records.host-bytes", Checked},
    {"records.point.write-order",
     "contract: PointCompo writes, in this order: width, height, point count, point 1 X, Y, byte, point 2 X, Y, "
     "byte; takes no lock and checks nothing",
     "PointCompo", "",
     "outside the DLL: a host sees the record after the call; the order inside an unlocked call shows to none"},
    {"records.component.host-bytes",
     "HostRecords.h: the plug-in writes only the named fields below and never touches the bytes marked host*",
     "PointCompo InitFlag MakeCompo InitParCompo DonneCompo", "records.host-bytes", Checked},
    {"records.component.name", "HostRecords.h: wchar_t name[10]; /* 6: UTF-16, zero-padded to all 10 code units */",
     "MakeCompo InitParCompo", "records.host-bytes", Checked},
    {"records.geometry.same-in-every-writer",
     "Ferolinde.h: Writes the symbol geometry ... into *component ... writes the geometry and the name \"Ins\" into "
     "component `index` ... then the symbol geometry into *component when writeGeometry is true",
     "PointCompo MakeCompo InitParCompo DonneCompo", "records.host-bytes", Checked},
    {"records.flag.word", "Ferolinde.h: Writes 1 to the 16-bit word at offset 48 of *record (TCompo.flagWord)",
     "InitFlag", "records.host-bytes", Checked},
    {"records.donne.geometry-when-true",
     "Ferolinde.h: As ImagCompo, then the symbol geometry into *component when writeGeometry is true", "DonneCompo",
     "records.host-bytes", Checked},
    {"records.inside-element",
     "HostRecords.h: The host's component record, 6680 bytes, an element of a host array ... The host's parameter "
     "record for a component, 152 bytes",
     "MakeCompo InitParCompo PointCompo InitFlag DonneCompo", "records.inside random.calls", Checked},
    {"records.array.header-kept",
     "Ferolinde.h: A host array is passed as the address of the host's array variable, which holds null (empty) or "
     "the address of element 0, preceded by a THostArrayHeader",
     "MakeCompo InitParCompo", "records.inside", Checked},
    {"records.array.count-width", "HostRecords.h: int64_t count; /* number of elements */", "MakeCompo InitParCompo",
     "records.full-width-counts", Checked},
    {"records.array.negative-count",
     "HostRecords.h: int64_t count; /* number of elements */ ... Ferolinde.h: an index at or beyond its count fails "
     "(range check)",
     "MakeCompo InitParCompo", "records.full-width-counts", Checked},
    {"records.index.at-count-fails", "Ferolinde.h: an index at or beyond its count fails (range check)",
     "MakeCompo InitParCompo", "records.bad-index", Checked},

    // Records: InitParCompo.
    {"records.initpar.writes-before-check",
     "Ferolinde.h: Writes component `index`, ++*counter, then parameter *parameterIndex. ... What the export wrote "
     "before the check stays, nothing after it is written ... Only InitParCompo writes into host memory before a "
     "check of its own",
     "InitParCompo", "records.writes-before-failure", Checked},
    {"records.initpar.counter", "Ferolinde.h: ++*counter ... Fails: index, counter wraps to 0, *parameterIndex",
     "InitParCompo", "records.writes-before-failure", Checked},
    {"records.values.reference",
     "Ferolinde.h: InitParCompo holds a reference on its Double array `values` (null allowed) for the call, and "
     "reads no element",
     "InitParCompo", "records.counter-and-references", Checked},
    {"records.parameter.component-index",
     "HostRecords.h: uint32_t componentIndex; /* 8: the component's index, zero-extended */", "InitParCompo",
     "records.host-fields", Checked},
    {"records.parameter.counter-value",
     "HostRecords.h: uint16_t counterValue; /* 16: the host counter after the increment */", "InitParCompo",
     "records.host-fields records.host-bytes expect.records", Checked},
    {"records.parameter.fields",
     "HostRecords.h: uint32_t headCode; /* 0: ParamHeadCode */ ... uint16_t word4; /* 4 */ ... uint32_t dword12; "
     "/* 12 */ ... uint16_t word18; /* 18 */ ... uint16_t word44; /* 44 */ uint16_t word46; /* 46 */ ... double "
     "values[10]; /* 72..151 */",
     "InitParCompo", "records.host-bytes", Checked},
    {"records.parameter.host-bytes",
     "HostRecords.h: uint8_t host6[2]; uint8_t host20[24]; uint8_t host48[24]; the plug-in ... never touches the "
     "bytes marked host*",
     "InitParCompo", "records.host-bytes", Checked},

    // Errors.
    {"errors.exception.code",
     "PluginError.h: A failing check leaves the export as a non-continuable Windows structured exception with code "
     "FEROLINDE_ERROR_CODE; Ferolinde.h: No export reports an error through its result",
     "GetCompo PrintCompo MakeCompo InitParCompo", "errors.exception", Checked},
    {"errors.exception.non-continuable", "PluginError.h: a non-continuable Windows structured exception",
     "GetCompo PrintCompo MakeCompo InitParCompo", "errors.exception", Checked},
    {"errors.exception.arguments",
     "PluginError.h: seven arguments: ExceptionInformation[0] an address inside the export at the failing check "
     "ExceptionInformation[1] address of a TPluginError ... ExceptionInformation[2..6] zero",
     "GetCompo PrintCompo MakeCompo InitParCompo", "errors.exception", Checked},
    {"errors.object.class-constant",
     "PluginError.h: An error class, as the class library's runtime lays out a class table ... Constant data of "
     "the module",
     "GetCompo PrintCompo MakeCompo InitParCompo", "errors.object", Checked},
    {"errors.object.class-name",
     "PluginError.h: a class pointer first (a TPluginErrorClass, with the class name \"ERangeError\", "
     "\"EIntOverflow\" or \"EStringListError\")",
     "GetCompo PrintCompo MakeCompo InitParCompo", "errors.object", Checked},
    {"errors.object.message-header",
     "PluginError.h: const wchar_t* message; /* 8: zero-terminated UTF-16, a TPluginErrorStringHeader before it */ ... "
     "The reference count is -1",
     "GetCompo PrintCompo MakeCompo InitParCompo", "errors.object", Checked},
    {"errors.object.methods",
     "PluginError.h: every method of the class does nothing and returns 0 ... the object stays the plug-in's",
     "GetCompo PrintCompo MakeCompo InitParCompo", "errors.object", Checked},
    {"errors.object.fields",
     "PluginError.h: int32_t helpContext; /* 16: 0 */ ... const void* innerException; /* 24: null */ const void* "
     "stackInformation; /* 32: null */ uint8_t flag; /* 40: 0 */ ... const void* monitor; /* 56: null */",
     "GetCompo PrintCompo MakeCompo InitParCompo", "errors.object", Checked},
    {"errors.object.kind",
     "PluginError.h: uint32_t kind; /* 48: PluginErrorRangeCheck ... */ [range check 1, integer overflow 2, list "
     "index 3]",
     "GetCompo PrintCompo MakeCompo InitParCompo", "errors.kind", Checked},
    {"errors.object.list-index",
     "PluginError.h: int32_t listIndex; /* 52: the offending index for PluginErrorListIndex, else 0 */", "PrintCompo",
     "errors.list-index", Checked},
    {"errors.object.lifetime",
     "PluginError.h: It stays valid on the raising thread at least until the next error raised on that thread",
     "GetCompo PrintCompo MakeCompo InitParCompo", "errors.object-lifetime", Checked},
    {"errors.object.shared-without-slot",
     "PluginError.h: A host that left no thread-local slot free when it loaded the plug-in gets one object shared "
     "by every thread",
     "GetCompo PrintCompo MakeCompo InitParCompo", "",
     "outside the DLL: a leeway for the component, not a duty: nothing to break"},
    {"errors.message.range-check",
     "PluginError.h: PluginErrorRangeCheck ... \"Erreur de v\u00e9rification d'\u00e9tendue\"",
     "GetCompo PrintCompo MakeCompo InitParCompo", "errors.messages", Checked},
    {"errors.message.integer-overflow", "PluginError.h: PluginErrorIntegerOverflow ... \"D\u00e9bordement d'entier\"",
     "GetCompo PrintCompo InitParCompo", "errors.messages", Checked},
    {"errors.message.list-index", "PluginError.h: PluginErrorListIndex ... \"Index de liste hors limites (%d)\"",
     "PrintCompo", "errors.messages", Checked},
    {"errors.message.list-index-value", "PluginError.h: PluginErrorListIndex ... \"Index de liste hors limites (%d)\"",
     "PrintCompo", "errors.list-index", Checked},
    {"errors.failure.host-memory-kept",
     "Ferolinde.h: every other export leaves the host's memory as it was when it fails",
     "GetCompo PrintCompo MakeCompo", "buffers.text-size-below-one", Checked},

    // The lock.
    {"lock.locked-exports.wait",
     "Ferolinde.h: those that do (FEROLINDE_LOCKED_EXPORTS in FerolindeExports.h) wait while another thread is "
     "inside one of them",
     "PElectro GetCompo MakeCompo ChangeCompo CtlValCompo InitParCompo SupImage PrintCompo", "lock.locked-exports-wait",
     Checked},
    {"lock.unlocked-exports.never-wait", "Ferolinde.h: the others never wait",
     "GetTypOp RInCompo MemDonDll CalCompo Identity PointCompo InitFlag ImagCompo DonneCompo",
     "lock.unlocked-exports-never-wait", Checked},
    {"lock.free-after-return",
     "Ferolinde.h: those that do (FEROLINDE_LOCKED_EXPORTS in FerolindeExports.h) wait while another thread is "
     "inside one of them",
     "PElectro GetCompo MakeCompo ChangeCompo CtlValCompo InitParCompo SupImage PrintCompo",
     "lock.free-after-every-call", Checked},
    {"lock.released-on-failure",
     "Ferolinde.h: What the export wrote before the check stays, nothing after it is "
     "written, and the plug-in's lock is free again",
     "GetCompo PrintCompo MakeCompo InitParCompo", "lock.free-after-failure", Checked},
    {"lock.one-lock", "contract: one lock, the only lock; no export acquires it while already holding it",
     "every export", "",
     "outside the DLL: a lock shows only as a wait, which the lock rules judge; how many there are does not show"},

    // Load, unload, threads.
    {"lifecycle.load.returns",
     "contract: at load the library's start-up initialises the lock; nothing else is prepared", "the module",
     "lifecycle.load-cycles", Checked},
    {"lifecycle.load.changes-nothing",
     "contract: the plug-in starts no threads; apart from the class library's own start-up it keeps nothing",
     "the module", "lifecycle.load-leaves-nothing host-state.thread-settings", Checked},
    {"lifecycle.unload.frees-everything",
     "contract: unloading deletes the lock; the plug-in keeps nothing from one load to the next", "the module",
     "lifecycle.load-cycles lifecycle.handles lifecycle.load-leaves-nothing", Checked,
     "one 64-byte heap block, one 4 KB page of committed memory or one handle a load"},
    {"lifecycle.threads.attach-detach-nothing",
     "contract: thread attach and detach notifications do nothing; they leave the lock and the language untouched",
     "the module", "lifecycle.threads", Checked},
    {"lifecycle.threads.attach-returns",
     "Ferolinde.h: Every call is answered at once on the caller's thread; contract: thread attach and detach "
     "notifications do nothing",
     "the module", "lifecycle.threads", Checked},
    {"lifecycle.threads.no-cost-per-thread",
     "Ferolinde.h: calls may come from any thread; contract: thread attach and detach do nothing, and the plug-in "
     "owns only a language setting, one lock and its constants",
     "every export", "lifecycle.threads", Checked,
     "a heap block of 33 bytes or more a thread, or one thread-local-storage slot a thread"},
    {"lifecycle.load.other-file-name",
     "contract: how the host finds and loads the module is its own; the bitmap always comes from the module itself",
     "the module", "lifecycle.other-file-name", Checked},
    {"lifecycle.load.copies-apart",
     "contract: CurrentLanguage, one per loaded module; ModuleLock, one Windows critical section owned by the module",
     "the module", "lifecycle.other-file-name", Checked},
    {"lifecycle.failing-calls.release",
     "contract: the export's clean-up (release of the lock, of temporary strings and lists, and of the reference "
     "to a PTPa array) runs while it unwinds into the host",
     "GetCompo PrintCompo MakeCompo InitParCompo", "lifecycle.gdi-objects lifecycle.failing-calls", Checked,
     "one 64-byte heap block, one 4 KB page, one handle or one GDI object a call that raises"},
    {"resources.per-call.released",
     "contract: resources are acquired and released within one call, except the bitmap handle", "every export",
     "lifecycle.gdi-objects bitmap.cycles lifecycle.call-costs", Checked,
     "one 64-byte heap block, one 4 KB page, one handle or one GDI object a call"},

    // The bitmap.
    {"bitmap.handle.new-each-call", "Ferolinde.h: Writes a new 16 x 16 symbol bitmap handle to *bitmap",
     "ImagCompo DonneCompo", "bitmap.new-each-call", Checked},
    {"bitmap.handle.size", "Ferolinde.h: a new 16 x 16 symbol bitmap ... Writes the symbol geometry (16 x 16 ...)",
     "ImagCompo DonneCompo PointCompo", "bitmap.resource", Checked},
    {"bitmap.handle.null-if-not-loaded", "Ferolinde.h: (null if it cannot be loaded). Never fails.",
     "ImagCompo DonneCompo", "", "outside the DLL: a host cannot make the component's own resource fail to load"},
    {"bitmap.handle.held",
     "Ferolinde.h: ImagCompo and DonneCompo create a handle that the host returns once through "
     "SupImage",
     "ImagCompo DonneCompo SupImage", "bitmap.held-handles", Checked},
    {"bitmap.handle.device-dependent",
     "contract: load flags 0, so the result is a device-dependent bitmap in the screen's format, not a DIB section",
     "ImagCompo DonneCompo", "bitmap.device-dependent", Checked},
    {"bitmap.release.deletes", "Ferolinde.h: Deletes the bitmap in *bitmap", "SupImage", "bitmap.cycles", Checked},
    {"bitmap.release.writes-null", "Ferolinde.h: Deletes the bitmap in *bitmap ... and writes null there", "SupImage",
     "bitmap.release", Checked},
    {"bitmap.release.null-nothing", "Ferolinde.h: (a null one: nothing) ... Never fails.", "SupImage",
     "bitmap.release-null", Checked},
    {"bitmap.resource.format",
     "contract: bitmap Image0, a device-independent bitmap without file header: 40-byte header, 16 x 16, rows "
     "bottom-up, 1 plane, 4 bits per pixel, no compression, the sixteen standard colours",
     "ImagCompo DonneCompo", "bitmap.resource", Checked},
    {"bitmap.resource.pixels", "contract: the 16 x 16 picture, magenta background, lead stubs at columns 7 and 8",
     "ImagCompo DonneCompo", "expect.bitmap", Checked},

    // The version block.
    {"resources.version.block", "contract: the version block is a resource of the module", "the module",
     "expect.version-block", Checked},
    {"resources.version.fixed-part", "contract: fixed part with signature 0xFEEF04BD, structure version 1.0",
     "the module", "binary.version-block", Checked},
    {"resources.version.file-type", "contract: file type 2 (dynamic-link library), subtype 0", "the module",
     "binary.version-block", Checked},
    {"resources.version.numbers",
     "contract: file version 14.0.6433.23872, product version 1.0.0.0, flags mask 0x3F, flags 0, operating system "
     "4, date 0",
     "the module", "expect.version-block", Checked},
    {"resources.version.strings",
     "contract: one string table \"040904E4\" holding exactly \"FileVersion\" = \"14.0.0.0\" and \"ProductVersion\" "
     "= \"1.0.0.0\"; it names no company or product",
     "the module", "expect.version-block", Checked},
    {"resources.version.translation", "contract: \"Translation\" = 0x0409, 1252", "the module", "expect.version-block",
     Checked},
    {"resources.strings.table",
     "contract: the title table is a string-table resource under resource language 1033, one string per language "
     "at id language x 1000, no other ids below 65184",
     "the module", "",
     "outside the DLL: a host reads the titles only through GetCompo, which the text rules judge; where a "
     "component keeps them (the test component keeps them as constants) is its own"},

    // The host's own state.
    {"host-state.floating-point.control-words",
     "contract: the host owns everything that lasts; the plug-in owns only a language setting, one lock and its "
     "constants",
     "every export", "host-state.floating-point", Checked},
    {"host-state.thread.settings",
     "contract: the host owns everything that lasts; the plug-in owns only a language setting, one lock and its "
     "constants",
     "every export", "host-state.thread-settings", Checked},
    {"host-state.pelectro-window", "Ferolinde.h: Stores the host's main window and the language. Never fails.",
     "PElectro", "", "outside the DLL: what the component does with the window is its own; it hands nothing back"},
};

// Checks the ID in one pass, with no copy, by remembering only the character before the current
// one. `id` must point to a zero-terminated text, as the loop reads it straight away.
// "module.pe64" passes with two parts; "module" fails for having one, "Module.pe64" for its
// capital and "text..cut" for the empty part between its dots. An empty ID leaves the loop
// untouched and fails at the end, because it counts as a single part.
bool wellFormedId(const char* id)
{
    // area.subject[.point...]: lower case, digits, dashes; no empty part.
    int parts = 1;
    // Starting as if a dot had just been read makes a dot in first place look like the second of
    // two, so ".pe64" is refused by the same test that refuses "text..cut", and no special case
    // for the start is needed.
    char previous = '.';
    // The step stores the character just judged and then moves on, in one expression. After the
    // last step `previous` therefore holds the final character of the ID, which the return below
    // relies on.
    for (const char* c = id; *c != 0; previous = *c++) {
        const bool separator = *c == '.';
        if (separator && previous == '.')
            return false;
        // Counts parts by their separators: one to begin with and one more for each dot, so
        // "lifecycle.load.other-file-name" has three. The dashes divide words inside a part and do
        // not count.
        parts += separator ? 1 : 0;
        // The casts are needed because islower and isdigit take a value in the range of unsigned
        // char; a plain char may be negative for a byte above 127, and passing that is undefined.
        // A dash is accepted anywhere in a part, also at its start or end. Spaces, underscores and
        // capitals are refused.
        if (!separator && !(std::islower(static_cast<unsigned char>(*c)) ||
                            std::isdigit(static_cast<unsigned char>(*c)) || *c == '-'))
            return false;
    }
    // The loop notices an empty part only when a second dot follows, so a trailing dot has to be
    // caught here: "module." counts two parts but ends with `previous` equal to '.', and fails.
    // Two parts are the least, an area and a subject.
    return parts >= 2 && previous != '.';
}

}  // namespace

// Hands out the table itself and not a copy, so references and pointers to its rows stay good
// until the program ends. The table is filled while the program starts, together with the other
// objects of this file; code that runs during the start-up of another source file cannot count on
// finding it filled, since the order between files is not fixed.
const std::vector<Clause>& clauseTable()
{
    return Clauses;
}

// Splits the rules column into single rule IDs, in the order in which the row gives them.
// clausesOfRule and clauseTableProblem both go through here, so that they agree on what counts as
// a rule of a clause. A name is returned as it is written: whether a rule of that name exists is
// not looked up, and a name written twice comes back twice.
std::vector<std::string> rulesOfClause(const Clause& clause)
{
    std::vector<std::string> rules;
    // The column must hold a text, since a string cannot be built from null. A row without rules
    // therefore has "" here, while null is allowed only in the column for the reason.
    std::istringstream words(clause.rules);
    // Reading with >> skips any run of white space, so extra spaces between two rules or at either
    // end yield no empty names. The stream itself is the condition: it turns false at the first
    // read that finds no word, before the body runs, so "" gives an empty list.
    for (std::string rule; words >> rule;)
        rules.push_back(rule);
    return rules;
}

// The table in the other direction: from a rule to the clauses it judges, in table order. For
// "text.print-end" it gives two rows, text.print.outputs and text.print.end-marker-only. A rule
// that no row names gives an empty list. The pointers lead into the table, so the caller does not
// own them and must not delete them; they stay valid while the program runs.
std::vector<const Clause*> clausesOfRule(const std::string& ruleId)
{
    std::vector<const Clause*> clauses;
    // Every call splits the rules of every row again. That keeps the table plain text with no
    // index to hold in step with it, at the price of a full pass for each rule asked about.
    for (const Clause& clause : Clauses)
        for (const std::string& rule : rulesOfClause(clause))
            if (rule == ruleId)
                clauses.push_back(&clause);
    // Names were compared whole, which matters because some rule IDs begin with another one. A
    // search for "bitmap.release" inside the column's text would also find "bitmap.release-null"
    // and wrongly add the rows calls.never-fails and bitmap.release.null-nothing; compared whole,
    // it gives bitmap.release.writes-null alone.
    return clauses;
}

// Checks the form of the table and returns the first problem in table order as "ID: what is
// wrong", or "" when there is none; later problems show once the first is mended. It judges each
// row by itself, apart from the search for repeated IDs. It does not test that a rule or an export
// named in a row exists, nor that a reason begins with one of the three set openings, so an empty
// answer says nothing about those.
std::string clauseTableProblem()
{
    // Holds the IDs of the rows already passed, so a repeated ID is reported at its second row,
    // and the first one counts as the right one.
    std::set<std::string> seen;
    for (const Clause& clause : Clauses) {
        // A string copy of the ID, because the messages below are built with + and the set stores
        // strings; two plain character pointers could not be added, and a set of pointers would
        // compare addresses and not text.
        const std::string id = clause.id;
        // The form is tested before the ID goes into the set, so a malformed ID that occurs twice
        // is reported as malformed and not as a second row.
        if (!wellFormedId(clause.id))
            return id + ": not an ID of lower-case words, digits and dashes between dots";
        // insert both looks up and adds: its `second` is false when the set already held the ID,
        // which then stays as it was.
        if (!seen.insert(id).second)
            return id + ": a second row";
        // strlen needs a real text, so these two columns may be empty by mistake, which is
        // reported here, but must not be null. The rows whose words come from ExportNamesWords and
        // NothingMoreWords are read through the pointers taken when the table was built.
        if (std::strlen(clause.words) == 0 || std::strlen(clause.exports) == 0)
            return id + ": no words or no exports";
        // Asks the splitter and not the length of the column, so a column that holds nothing but
        // spaces counts as no rules, just as it does for clausesOfRule.
        const bool hasRules = !rulesOfClause(clause).empty();
        // Null has to be ruled out before strlen reads the text, and null is the usual case here,
        // as Checked is null. An empty reason counts as none, so a row cannot pass as explained
        // with "".
        const bool hasReason = clause.unchecked != nullptr && std::strlen(clause.unchecked) != 0;
        // Exactly one of the two must be there, so equal values are the error. The row module.pe64
        // has a rule and Checked, true and false, and passes; args.pelectro.widths has "" and
        // LanguageReadWider, false and true, and passes too. Two trues mean that a clause said to
        // be unjudged also names a rule, for instance when a rule was added and the old reason
        // left in place; two falses mean that a clause has no rule and nobody has said why.
        if (hasRules == hasReason)
            return id + (hasRules ? ": rules and a reason" : ": neither a rule nor a reason");
    }
    return "";
}
