// The binary family: the DLL file as a host's loader sees it, read from the
// file itself (nothing of it runs).
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "RuleContext.h"
#include "PeImage.h"
#include "RuleFamily.h"
#include "VersionBlock.h"
#include "kit/ExportCount.h"

namespace {

// The DLLs that every Windows since 7 has in its system folder, so a
// component that imports only these loads beside any host with nothing
// installed: the kernel, window, drawing and security libraries, the C
// runtime that Windows itself ships, and the shell, COM and common-control
// libraries that the class library's own units link. Any other DLL (a
// compiler's runtime such as libgcc or libstdc++, a redistributable C runtime,
// a DLL of the component's own) is a file the host's machine may lack.
const char* const SystemDlls[] = {
    "kernel32.dll", "user32.dll", "gdi32.dll",    "advapi32.dll", "msvcrt.dll",   "ntdll.dll",
    "shell32.dll",  "ole32.dll",  "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "version.dll",
    "winspool.drv", "imm32.dll",  "winmm.dll",    "shlwapi.dll",  "ws2_32.dll",
};

// Takes its argument by value, so the caller's string keeps its spelling and can still be quoted
// in a message.
std::string lowercase(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Ignores case, because import tables spell the same DLL in different ways: KERNEL32.dll and
// kernel32.dll both match. The name is lowered but the table is not, so an entry added to
// SystemDlls with a capital letter would never match.
bool isSystemDll(const std::string& name)
{
    const std::string lower = lowercase(name);
    // The API sets that Windows resolves to its own DLLs.
    if (lower.rfind("api-ms-win-", 0) == 0)
        return true;
    // Since lower is a std::string, each const char* entry is compared by its text and not by its
    // address. The whole name must match: "kernel32.dll.bak" is not a system DLL.
    return std::find(std::begin(SystemDlls), std::end(SystemDlls), lower) != std::end(SystemDlls);
}

// The last part of the DLL's path, for use in messages only. Files are opened through
// context.dllPath(), because this copy can lose characters.
std::string dllName(const RuleContext& context)
{
    const std::wstring& path = context.dllPath();
    // Both kinds of slash count as separators, so "C:\x/plug.dll" gives "plug.dll". A path without
    // either is taken whole.
    const size_t separator = path.find_last_of(L"\\/");
    std::string name;
    // Each unit outside ASCII becomes one '?', which keeps the narrow string plain ASCII:
    // "Plüg.dll" is shown as "Pl?g.dll".
    for (wchar_t c : path.substr(separator == std::wstring::npos ? 0 : separator + 1))
        name += c < 0x80 ? static_cast<char>(c) : '?';
    return name;
}

// The file's PE image, or a skip when it has none a 64-bit loader reads
// (binary.pe64 judges that).
bool readImage(RuleContext& context, PeImage& image)
{
    // The image is filled before it is judged, so after a false return it holds whatever was read;
    // callers return at once and don't use its tables. The machine is not tested here: a PE32+ DLL
    // for ARM64 passes, and its exports and imports are still judged while binary.pe64 reports the
    // machine.
    image = readPeImage(context.dllPath());
    if (!image.isPe) {
        context.skip("the file " + image.problem + " (binary.pe64)");
        return false;
    }
    if (!image.pe32Plus) {
        context.skip("the file has no 64-bit optional header, so its tables are not read (binary.pe64)");
        return false;
    }
    return true;
}

// Finds an export by its exact name, case included, and returns the first match or nullptr. The
// pointer leads into image.exports, so it holds only while the image lives and that vector is
// unchanged.
const PeExport* exportNamed(const PeImage& image, const char* name)
{
    for (const PeExport& each : image.exports)
        if (each.name == name)
            return &each;
    return nullptr;
}

}  // namespace

// Calls readPeImage directly and not readImage, because here an unreadable image is the failure
// itself and not a reason to skip.
static void checkPe64(RuleContext& context)
{
    const PeImage image = readPeImage(context.dllPath());
    const std::string read = "the PE headers of " + dllName(context);
    if (!image.isPe) {
        context.fail(read, "the file " + image.problem, "a PE32+ DLL for x64");
        return;
    }
    // From here on the tests are independent and none returns, so one run reports every mismatch.
    // A 32-bit x86 DLL fails twice, for its Machine and for its optional header; a 32-bit x86
    // program fails a third time for the missing DLL flag.
    if (image.machine != IMAGE_FILE_MACHINE_AMD64)
        context.fail(read, "Machine is " + hex(image.machine, 4),
                     "IMAGE_FILE_MACHINE_AMD64 (0x8664): a 64-bit host cannot load another machine's DLL");
    if (!image.pe32Plus)
        context.fail(read, "the optional header is not PE32+", "the 64-bit optional header (magic 0x20B)");
    if (!image.isDll)
        context.fail(read, "IMAGE_FILE_DLL is not set: an executable, not a DLL", "IMAGE_FILE_DLL set");
}

constexpr Rule Pe64Rule = {
    .id = "binary.pe64",
    .level = MUST,
    .contract = "PluginError.h: laid out as its runtime lays out its exception objects on 64-bit Windows",
    .summary = "the file is a PE32+ DLL for x64",
    .run = checkPe64,
    .does = "Reads the file's PE headers; no code of the DLL runs.",
    .failure = "FAILED naming the Machine field or the optional header's magic that was found.",
    .fixes =
        "A 32-bit or ARM build, or a build for another machine: build for x64 (PE32+, Machine "
        "0x8664).",
};

// Walks the expected table and not the file's, so it finds what is absent; exports the table
// doesn't know are left to checkNoExtraExports.
static void checkExportNames(RuleContext& context)
{
    PeImage image;
    if (!readImage(context, image))
        return;
    // Missing names are gathered into one list, so a DLL that lacks ten exports gives one failure
    // with ten names and not ten failures.
    std::string missing;
    int count = 0;
    for (const TFerolindeExportEntry& entry : FerolindeExportTable) {
        if (exportNamed(image, entry.name) == nullptr) {
            missing += (missing.empty() ? "" : ", ") + std::string(entry.name);
            ++count;
        }
    }
    if (count > 0)
        context.fail(
            "the export table of " + dllName(context),
            std::to_string(count) + " of the " + std::to_string(FerolindeExportCount) + " exports missing: " + missing,
            "all " + std::to_string(FerolindeExportCount) + " exports by name");
}

// The count of the exports, in the rows' words.
const std::string ExportsContract =
    "Ferolinde.h: " + exportCountInWords(true) + " flat exports, ... bound at run time by name or by ordinal";
const std::string ExportsSummary = "the " + exportCountInWords() + " exports are there by name";
const std::string ExportsDoes =
    "Reads the export directory and binds each of the " + exportCountInWords() + " exports by name.";

// Const and not constexpr like Pe64Rule, because some texts are built at start-up. The rule keeps
// bare pointers into those strings, so they must be defined above it in this file, where
// initialization follows the order of definition, and must not be changed afterwards.
const Rule ExportsRule = {
    .id = "binary.exports",
    .level = MUST,
    .contract = ExportsContract.c_str(),
    .summary = ExportsSummary.c_str(),
    .run = checkExportNames,
    .does = ExportsDoes.c_str(),
    .failure = "FAILED listing the export names that are missing.",
    .fixes =
        "A .def file that leaves an export out, or names decorated by the compiler (C++ mangling, a "
        "leading underscore, @N): export each by its plain name, through the .def file.",
};

// Compares ordinals only for exports found by name, with one failure for each that is misplaced.
// Two exports that have swapped ordinals therefore give two failures.
static void checkExportOrdinals(RuleContext& context)
{
    PeImage image;
    if (!readImage(context, image))
        return;
    // Counts the expected exports that were found, whether or not their ordinals are right.
    int named = 0;
    for (const TFerolindeExportEntry& entry : FerolindeExportTable) {
        const PeExport* found = exportNamed(image, entry.name);
        if (found == nullptr)
            continue;  // binary.exports
        ++named;
        if (found->ordinal != entry.ordinal)
            context.fail("the export table of " + dllName(context),
                         std::string(entry.name) + " is at ordinal " + std::to_string(found->ordinal),
                         std::string(entry.name) + " at ordinal " + std::to_string(entry.ordinal) +
                             " (a host may bind by ordinal)");
    }
    // With nothing found, the loop compared nothing, and silence would look like a pass. One
    // export found is enough to avoid the skip.
    if (named == 0)
        context.skip("none of the " + std::to_string(FerolindeExportCount) + " exports is there (binary.exports)");
}

constexpr Rule OrdinalsRule = {
    .id = "binary.ordinals",
    .level = MUST,
    .contract = "FerolindeExports.h: the ordinal it keeps for good (hosts may bind by ordinal)",
    .summary = "each export sits at its fixed ordinal",
    .run = checkExportOrdinals,
    .does =
        "Reads the export directory and compares each export's ordinal with the one it keeps for "
        "good.",
    .failure = "FAILED naming the export, the ordinal found and the ordinal expected.",
    .fixes =
        "A .def file without fixed ordinals, or with an export moved: give each export its ordinal "
        "with @N in the .def file.",
};

// The reverse of checkExportNames: walks the file's exports and looks each one up in the expected
// table, by name alone.
static void checkNoExtraExports(RuleContext& context)
{
    PeImage image;
    if (!readImage(context, image))
        return;
    std::string extra;
    int count = 0;
    for (const PeExport& each : image.exports) {
        bool known = false;
        for (const TFerolindeExportEntry& entry : FerolindeExportTable)
            known = known || each.name == entry.name;  // at the wrong ordinal: binary.ordinals
        if (known)
            continue;
        // The count goes on past five while the list stops there, so the message stays short but
        // its total is right. Seven extras give "7 exports beyond", five of them named, then ",
        // ...".
        if (++count <= 5)
            extra += (extra.empty() ? "" : ", ") +
                     (each.name.empty() ? std::string("an export without a name") : each.name) + " at ordinal " +
                     std::to_string(each.ordinal);
    }
    if (count > 0)
        context.fail("the export table of " + dllName(context),
                     std::to_string(count) + " export" + (count == 1 ? "" : "s") + " beyond the " +
                         std::to_string(FerolindeExportCount) + ": " + extra + (count > 5 ? ", ..." : ""),
                     "the " + std::to_string(FerolindeExportCount) +
                         " exports alone, ordinals 1 to 3 free: a host binding by ordinal may take another one");
}

const std::string ExtraExportsSummary = "no export beyond the " + exportCountInWords() + " (ordinals 1 to 3 stay free)";
const std::string ExtraExportsDoes = "Reads the export directory for exports beyond the " + exportCountInWords() + ".";

// The one SHOULD rule of this family. Its check calls context.fail like the others, while its
// failure text says WARNING, so the level and that text have to be changed together.
const Rule ExtraExportsRule = {
    .id = "binary.extra-exports",
    .level = SHOULD,
    .contract = "FerolindeExports.h: Every export with the ordinal it keeps for good",
    .summary = ExtraExportsSummary.c_str(),
    .run = checkNoExtraExports,
    .does = ExtraExportsDoes.c_str(),
    .failure = "WARNING naming each extra export and its ordinal.",
    .fixes =
        "Functions exported by default (mingw's --export-all-symbols, or dllexport on helpers): "
        "export through the .def file only.",
};

// Judges normal and delayed imports by the same test, then notes the full list whatever the
// outcome.
static void checkImports(RuleContext& context)
{
    PeImage image;
    if (!readImage(context, image))
        return;
    // Built from the same table that isSystemDll searches, so the message can't drift from the
    // test. Each name is followed by ", ", the last one too, because the message goes on with "and
    // the api-ms-win-* sets".
    std::string allowed;
    for (const char* name : SystemDlls)
        allowed += name + std::string(", ");
    // Fails once for each foreign DLL, and the table argument tells the reader which of the two
    // tables names it.
    auto judge = [&](const std::vector<std::string>& names, const char* table) {
        for (const std::string& name : names)
            if (!isSystemDll(name))
                context.fail(
                    std::string("the ") + table + " of " + dllName(context), "imports " + name,
                    "imports only from the DLLs that every Windows has: " + allowed + "and the api-ms-win-* sets");
    };
    judge(image.imports, "import table");
    judge(image.delayImports, "delay-import table");
    // Delayed imports are marked in the note, as in "KERNEL32.dll, foo.dll (delayed)". A DLL with
    // no imports at all gets "imports: none".
    std::string all;
    for (const std::string& name : image.imports)
        all += (all.empty() ? "" : ", ") + name;
    for (const std::string& name : image.delayImports)
        all += (all.empty() ? "" : ", ") + name + " (delayed)";
    context.note("imports: " + (all.empty() ? std::string("none") : all));
}

const std::string ImportsContract = "Ferolinde.h: " + exportCountInWords(true) +
                                    " flat exports, linked through the import library or bound at run time";

const Rule ImportsRule = {
    .id = "binary.imports",
    .level = MUST,
    .contract = ImportsContract.c_str(),
    .summary = "imports only DLLs that every Windows has",
    .run = checkImports,
    .does = "Reads the import directory and judges every DLL it names.",
    .failure = "FAILED naming the imported DLL that not every Windows has.",
    .fixes = "A runtime linked dynamically (libstdc++, libgcc, a debug CRT): link the runtime statically.",
};

// Works in stages: the block must be present, then have a fixed part, and only then are the fields
// of version.fixed read. It doesn't go through readImage, so it doesn't depend on the PE tests
// there.
static void checkVersionBlock(RuleContext& context)
{
    const VersionBlock version = readVersionBlock(context.dllPath());
    // The host loads and binds a component without one; its strings are the
    // component's own, for --expect.
    if (!version.present)
        return context.note("no version block: nothing to judge, the host needs none");
    // The start of each failure below, built only once there is a block to speak of.
    const std::string read = "the version block of " + dllName(context) + " (its VS_VERSION_INFO resource)";
    if (!version.hasFixed)
        return context.fail(read, version.problem.empty() ? "it has no fixed part" : version.problem,
                            "a VS_FIXEDFILEINFO, which every version block begins with");
    // The three fields are tested independently, so a block with several wrong values gets a
    // failure for each.
    const FixedFileInfo& fixed = version.fixed;
    if (fixed.signature != FixedInfoSignature)
        context.fail(read, "dwSignature is " + hex(fixed.signature, 8),
                     hex(FixedInfoSignature, 8) +
                         " (VS_FFI_SIGNATURE): readers of the fixed part trust no version "
                         "without it");
    if (fixed.structureVersion != FixedInfoStructureVersion)
        context.fail(read, "dwStrucVersion is " + hex(fixed.structureVersion, 8),
                     hex(FixedInfoStructureVersion, 8) + " (1.0), the only layout of VS_FIXEDFILEINFO");
    if (fixed.type != VFT_DLL) {
        // An empty name means fileTypeName has no word for the value; the message then gives the
        // number alone, without empty brackets.
        const std::string name = fileTypeName(fixed.type);
        context.fail(read, "dwFileType is " + std::to_string(fixed.type) + (name.empty() ? "" : " (" + name + ")"),
                     "2 (VFT_DLL): the file is a DLL");
    }
}

constexpr Rule VersionBlockRule = {
    .id = "binary.version-block",
    .level = MUST,
    .contract = "Windows: the VS_FIXEDFILEINFO of a DLL's version block",
    .summary =
        "a version block, where there is one, has the fixed part's signature and structure version 1.0 and "
        "names a DLL (VFT_DLL)",
    .run = checkVersionBlock,
    .does = "Reads the version resource, where there is one, and its fixed part.",
    .failure = "FAILED naming the field of VS_FIXEDFILEINFO that is wrong and its value.",
    .fixes =
        "A hand-written resource script with a wrong FILETYPE or an unfinished block: FILETYPE "
        "VFT_DLL, and let the resource compiler write the fixed part.",
};

namespace {

// Holds copies of the rules, so it must stay below them all: a rule copied before its start-up
// initialization would carry null pointers. A new rule takes effect in this family only once it is
// listed here.
const Rule Rows[] = {
    Pe64Rule, ExportsRule, OrdinalsRule, ExtraExportsRule, ImportsRule, VersionBlockRule,
};

}  // namespace

// Takes its bounds from the array itself, so adding a row needs no count to be changed.
const RuleFamily BinaryRules = {std::begin(Rows), std::end(Rows)};
