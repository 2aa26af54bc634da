// The module as a host binds it: export table, imports, load cycles, fixed
// answers, version block, and how a failure reaches the host.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Expected.h"
#include "PluginTest.h"

namespace {

using FrameTest = PluginTest;

// A loaded module's handle is its base address, where the DOS header sits; e_lfanew is the byte
// offset from there to the NT headers. The result points into the mapped image, so it is valid
// only while the module stays loaded.
const IMAGE_NT_HEADERS64* ntHeaders(HMODULE module)
{
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
}

// The names of the file's sections that start with ".debug", long names
// (kept in the COFF string table) included.
std::vector<std::string> debugSectionNames(HMODULE module)
{
    // The file is read from disk rather than through the mapped image, because the COFF symbol and
    // string tables belong to no section and so are not mapped by the loader.
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(module, path, MAX_PATH);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<uint8_t> bytes(GetFileSize(file, nullptr));
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);

    // In these raw bytes positions are file offsets, not the relative virtual addresses used on a
    // loaded module. The NT headers are found the same way in both.
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        bytes.data() + reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data())->e_lfanew);
    // The string table follows the symbol table directly, and a COFF symbol record takes 18 bytes.
    // With no symbols it starts at PointerToSymbolTable itself; if that is 0 there is no table,
    // and the pointer is not used below.
    const char* strings = reinterpret_cast<const char*>(bytes.data()) + headers->FileHeader.PointerToSymbolTable +
                          headers->FileHeader.NumberOfSymbols * 18;
    std::vector<std::string> names;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
    for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
        // A section name fills up to 8 bytes and has no terminating zero when it uses all of them,
        // hence the bounded length.
        std::string name(reinterpret_cast<const char*>(section->Name),
                         strnlen(reinterpret_cast<const char*>(section->Name), 8));
        // A name too long for 8 bytes is stored as a slash and a decimal offset into the string
        // table: "/4" becomes strings + 4, the first string after the table's own 4-byte size.
        if (name[0] == '/' && headers->FileHeader.PointerToSymbolTable != 0)
            name = strings + std::stoul(name.substr(1));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (name.rfind(".debug", 0) == 0)
            names.push_back(name);
    }
    return names;
}

// The exports and the ordinals hosts may bind them by, written out here
// rather than taken from FerolindeExports.h, so that a wrong header cannot
// hide itself.
const struct {
    const char* name;
    WORD ordinal;
} DescribedExports[] = {
    {"SupImage", 4},     {"PElectro", 5},   {"InitParCompo", 6}, {"PrintCompo", 7},  {"GetTypOp", 8},
    {"InitFlag", 9},     {"MemDonDll", 10}, {"ImagCompo", 11},   {"CalCompo", 12},   {"CtlValCompo", 13},
    {"ChangeCompo", 14}, {"MakeCompo", 15}, {"DonneCompo", 16},  {"PointCompo", 17}, {"GetCompo", 18},
    {"RInCompo", 19},    {"Identity", 20},
};

// Works in two directions: each described name and ordinal must resolve to one address, then the
// export directory itself is read so that an export absent from the list is noticed too.
TEST_F(FrameTest, EveryExportSitsAtItsOrdinalAndNothingElseIsExported)
{
    for (const auto& entry : DescribedExports) {
        FARPROC byName = GetProcAddress(plugin.module, entry.name);
        // MAKEINTRESOURCEA puts the ordinal in the low word of an otherwise zero pointer, which
        // GetProcAddress takes as an ordinal instead of a name.
        FARPROC byOrdinal = GetProcAddress(plugin.module, MAKEINTRESOURCEA(entry.ordinal));
        EXPECT_NE(byName, nullptr) << entry.name;
        EXPECT_EQ(byName, byOrdinal) << entry.name << " is not at ordinal " << entry.ordinal;
    }
    // The neighbours of the range 4 to 20: everything from 1 up to its start, and the first
    // ordinal past its end.
    for (WORD unused : {1, 2, 3, 21})
        EXPECT_EQ(GetProcAddress(plugin.module, MAKEINTRESOURCEA(unused)), nullptr) << "ordinal " << unused;

    const auto* base = reinterpret_cast<const uint8_t*>(plugin.module);
    const IMAGE_DATA_DIRECTORY& directory =
        ntHeaders(plugin.module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), "Ferolinde.dll");
    // GNU ld starts the table at ordinal 4, lld at 0 with ordinals 0 to 3
    // left empty: the same seventeen ordinals either way.
    EXPECT_LE(exports->Base, 4u);
    // Base plus the function count is one past the highest ordinal: 4 + 17 = 21 with one linker, 0
    // + 21 = 21 with the other.
    EXPECT_EQ(exports->Base + exports->NumberOfFunctions, 21u) << "nothing beyond ordinal 20";
    // The address table is indexed by ordinal minus Base, and a zero entry is an unused ordinal.
    // With Base 4 the loop does not run at all; with Base 0 it checks entries 0 to 3.
    const auto* addresses = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    for (DWORD ordinal = exports->Base; ordinal < 4; ++ordinal)
        EXPECT_EQ(addresses[ordinal - exports->Base], 0u) << "ordinal " << ordinal;
    // Names are counted apart from functions: a second name for an existing ordinal would pass all
    // the checks above and show only here.
    EXPECT_EQ(exports->NumberOfNames, 17u);
}

TEST_F(FrameTest, ImportsOnlyWindowsSystemLibraries)
{
    // A host machine has no compiler runtime DLLs beside the plug-in.
    const std::set<std::string> allowed = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll"};
    const auto* base = reinterpret_cast<const uint8_t*>(plugin.module);
    const IMAGE_DATA_DIRECTORY& directory =
        ntHeaders(plugin.module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // Fatal, because with a zero address the walk below would read the DOS header as import
    // descriptors.
    ASSERT_NE(directory.VirtualAddress, 0u);
    int imported = 0;
    // The descriptor table carries no count; it ends with a zeroed entry, recognised here by its
    // Name.
    for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         entry->Name != 0; ++entry, ++imported) {
        std::string name = reinterpret_cast<const char*>(base + entry->Name);
        // The loader ignores the case of library names, so they are lowered to match the set. The
        // cast to unsigned char matters because tolower is undefined for negative values other
        // than EOF.
        for (char& c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(allowed.count(name)) << "imports " << name;
    }
    // Without this, an empty table would pass the loop without a single comparison.
    EXPECT_GT(imported, 0);

    // Built for release: loaded anywhere, data never run, code never written,
    // and no symbols or debug sections (they ship in Ferolinde.dll.debug).
    const IMAGE_NT_HEADERS64* headers = ntHeaders(plugin.module);
    const WORD required = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA |
                          IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
    // The mask demands all three flags together and leaves the other characteristics free.
    EXPECT_EQ(headers->OptionalHeader.DllCharacteristics & required, required);
    EXPECT_EQ(headers->FileHeader.NumberOfSymbols, 0u);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
    for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
        const std::string name(reinterpret_cast<const char*>(section->Name),
                               strnlen(reinterpret_cast<const char*>(section->Name), 8));
        const DWORD writableCode = IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE;
        // Either flag alone is accepted; only a section with both equals the whole mask and fails.
        EXPECT_NE(section->Characteristics & writableCode, writableCode) << name << " is writable and executable";
    }
    EXPECT_EQ(debugSectionNames(plugin.module), std::vector<std::string>{}) << "DWARF left in the DLL";
}

TEST_F(FrameTest, LoadsUnloadsAndLoadsAgain)
{
    // A title is fetched before the unload so that the module has done real work, resource lookup
    // and title cache included, when it is released.
    wchar_t title[64];
    plugin.GetCompo(title, 64, 9, 0);
    EXPECT_EQ(wideString(title), expectedTitle(9));

    plugin.unload();
    // A null handle shows that no reference to the module is left in the process; one extra
    // reference would keep it loaded and make the second load a mere count.
    EXPECT_EQ(GetModuleHandleW(L"Ferolinde.dll"), nullptr) << "still loaded after FreeLibrary";
    ASSERT_TRUE(plugin.load());
    plugin.GetCompo(title, 64, 12, 0);
    EXPECT_EQ(wideString(title), expectedTitle(12));
}

TEST_F(FrameTest, FixedAnswers)
{
    EXPECT_EQ(plugin.GetTypOp(), 4);
    EXPECT_EQ(plugin.RInCompo(-1, 0, 1, INT64_MIN), 1);
    EXPECT_EQ(plugin.MemDonDll(), 0);
    // 9 and 12 are supported title languages, 0 and 65535 are not and are also the ends of the
    // 16-bit range: the answers must not depend on the language.
    for (uint16_t language : {0, 9, 12, 65535}) {
        EXPECT_EQ(plugin.CalCompo(language, -1, 7, language), 1) << language;
        EXPECT_EQ(plugin.ChangeCompo(-1, 1, 2, 3, 4, 5, language), 0) << language;
    }
    plugin.CtlValCompo(0, -1, 1, 12);
    EXPECT_TRUE(pluginLockIsFree(plugin));
}

TEST_F(FrameTest, RegistrationAcceptsAnyWindowAndLanguage)
{
    // Neither window is one the test created: the first is null and the second an arbitrary handle
    // value, paired with extreme numbers for the other arguments.
    plugin.PElectro(nullptr, 0, 12, 0);
    plugin.PElectro(reinterpret_cast<HWND>(0x12345678), -1, 65535, -1);
    EXPECT_TRUE(pluginLockIsFree(plugin));
    wchar_t title[64];
    // copyTitle stores this call's language before it looks the title up, so whatever the
    // registrations above passed cannot decide the result.
    plugin.GetCompo(title, 64, 9, 0);
    EXPECT_EQ(wideString(title), expectedTitle(9)) << "the title follows the call's own language";
}

// A plain TEST, without the plug-in fixture: the version block is read from the file by path and
// needs no exported function.
TEST(VersionBlock, HoldsExactlyTheDocumentedValues)
{
    const std::wstring path = ferolindePathBesideProgram();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueW returns pointers into the block instead of copies, so the vector must outlive
    // each pointer taken from it. The root path selects the fixed part.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwStrucVersion, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionMS, (14u << 16) | 0u);
    EXPECT_EQ(fixed->dwFileVersionLS, (6433u << 16) | 23872u);
    EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 0u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, 4u);
    EXPECT_EQ(fixed->dwFileType, 2u);
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS, 0u);
    EXPECT_EQ(fixed->dwFileDateLS, 0u);

    struct {
        const wchar_t* key;
        // Null means that the key must be absent from the block, not that its text is empty.
        const wchar_t* expected;
    } const strings[] = {
        {L"\\StringFileInfo\\040904E4\\FileVersion", L"14.0.0.0"},
        {L"\\StringFileInfo\\040904E4\\ProductVersion", L"1.0.0.0"},
        {L"\\StringFileInfo\\040904E4\\CompanyName", nullptr},
        {L"\\StringFileInfo\\040904E4\\ProductName", nullptr},
        {L"\\StringFileInfo\\040904E4\\FileDescription", nullptr},
    };
    for (const auto& entry : strings) {
        wchar_t* value = nullptr;
        const bool found = VerQueryValueW(block.data(), entry.key, reinterpret_cast<void**>(&value), &length);
        if (entry.expected == nullptr) {
            EXPECT_FALSE(found) << printable(entry.key);
        } else {
            // Fatal, since value would still be null and must not reach the wstring constructor.
            ASSERT_TRUE(found) << printable(entry.key);
            EXPECT_EQ(std::wstring(value), entry.expected);
        }
    }

    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // Four bytes are exactly one pair of language and code page. The pair matches the key 040904E4
    // used above: 0x0409, and 0x04E4 = 1252.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1252);
}

TEST_F(FrameTest, FailureArrivesAsTheDocumentedStructuredException)
{
    wchar_t title[8];
    // Size 0 leaves a limit of -1, which copyToTextBuffer refuses before it writes, so title stays
    // untouched.
    const CaughtException caught = catchingSeh([&] { plugin.GetCompo(title, 0, 9, 0); });
    // Fatal, because the error object's address is taken from the exception's parameters below.
    ASSERT_EQ(outcomeMismatch(caught, ErrorKind::RangeCheck, 0, plugin.module), "");
    EXPECT_TRUE(pluginLockIsFree(plugin));

    // The object stays readable after the handler ran, until the next error.
    const auto* error = reinterpret_cast<const TPluginError*>(caught.parameters[1]);
    EXPECT_EQ(error->kind, static_cast<uint32_t>(ErrorKind::RangeCheck));
    EXPECT_EQ(std::wstring(error->message), errorMessage(ErrorKind::RangeCheck));
}

TEST_F(FrameTest, EachThreadKeepsItsOwnErrorObjectUntilItsNextError)
{
    // A print-line error carries its index in the message, so objects that
    // were shared between threads would show another thread's index.
    auto raiseListIndexError = [this](int32_t index) {
        // A negative index is refused by printLine before the line or the three outputs are
        // written, so they can stay uninitialised.
        wchar_t line[8];
        int64_t first;
        double second;
        TBoolean end;
        return catchingSeh([&] { plugin.PrintCompo(0, line, 8, index, 9, 0, &first, &second, &end); });
    };
    const CaughtException mine = raiseListIndexError(-5);
    ASSERT_EQ(outcomeMismatch(mine, ErrorKind::ListIndex, -5, plugin.module), "");
    const auto* myError = reinterpret_cast<const TPluginError*>(mine.parameters[1]);
    TPluginError myErrorBefore;
    // A full copy, taken before the other thread raises, lets the later memcmp notice a change in
    // any byte and not just in the message.
    std::memcpy(&myErrorBefore, myError, sizeof myErrorBefore);

    // Carries everything through CreateThread's single pointer parameter, as the thread function
    // captures nothing. The initial "not raised" makes the test fail if the comparison is never
    // reached.
    struct Other {
        decltype(raiseListIndexError)* raise;
        HMODULE module;
        const TPluginError* error;
        std::string mismatch;
    } other{&raiseListIndexError, plugin.module, nullptr, "not raised"};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
            auto* self = static_cast<Other*>(parameter);
            const CaughtException caught = (*self->raise)(-7);
            self->mismatch = outcomeMismatch(caught, ErrorKind::ListIndex, -7, self->module);
            self->error = reinterpret_cast<const TPluginError*>(caught.parameters[1]);
            return 0;
        },
        &other, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);

    EXPECT_EQ(other.mismatch, "") << "the other thread's error";
    ASSERT_NE(other.error, nullptr);
    // Only the address is compared: the other thread has ended, so its object is not read any
    // more.
    EXPECT_NE(other.error, myError);
    EXPECT_EQ(std::memcmp(&myErrorBefore, myError, sizeof myErrorBefore), 0) << "all 64 bytes intact";
    EXPECT_EQ(std::wstring(myError->message), errorMessage(ErrorKind::ListIndex, -5));
    // Building a wstring stops at the first zero, so the stored length needs a check of its own.
    EXPECT_EQ(pluginErrorMessageHeader(myError)->length, 32);
    EXPECT_EQ(myError->listIndex, -5);

    // The next error on this thread replaces this thread's object.
    EXPECT_EQ(outcomeMismatch(raiseListIndexError(-9), ErrorKind::ListIndex, -9, plugin.module), "");
    // Read through the old pointer on purpose: the new message must appear at the same address.
    EXPECT_EQ(std::wstring(myError->message), errorMessage(ErrorKind::ListIndex, -9));
}

TEST_F(FrameTest, ThreadsAfterAnEndedOneEachGetAWholeErrorObjectOfTheirOwn)
{
    // The object of a thread that ended is taken again: whole, with nothing
    // of the earlier error left in it, and by one thread only.
    auto raise = [this](int32_t size, int32_t index) {
        wchar_t line[8];
        int64_t first;
        double second;
        TBoolean end;
        return catchingSeh([&] { plugin.PrintCompo(0, line, size, index, 9, 0, &first, &second, &end); });
    };
    {
        // Declared before the thread that writes to it, so it is destroyed after that thread's
        // object.
        std::string mismatch = "not raised";
        HostThread ended([&] { mismatch = outcomeMismatch(raise(8, -5), ErrorKind::ListIndex, -5, plugin.module); });
        ASSERT_TRUE(ended.returnedWithin(5000));
        EXPECT_EQ(mismatch, "") << "the thread that ended";
    }

    struct Case {
        int32_t size;
        int32_t index;
        ErrorKind kind;
        int32_t listIndex;
    };
    // Size 0 fails the range check, index -7 is refused before the size is looked at, and
    // INT32_MIN fails because size - 1 would overflow. Two cases expect list index 0, so a -5 left
    // over from the ended thread would show.
    const Case cases[] = {
        {0, 0, ErrorKind::RangeCheck, 0},
        {8, -7, ErrorKind::ListIndex, -7},
        {INT32_MIN, 0, ErrorKind::IntegerOverflow, 0},
    };
    constexpr int Count = sizeof cases / sizeof cases[0];
    const TPluginError* objects[Count] = {};
    std::string mismatches[Count];
    // The first event resets itself after each wait, so every turn of the loop waits for its own
    // thread. The second stays set, so one SetEvent lets all the threads go.
    HANDLE raised = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        // One after another, each still alive when the next raises.
        std::vector<std::unique_ptr<HostThread>> alive;
        for (int i = 0; i < Count; ++i) {
            // i is captured by value because the loop moves on while the thread still lives; the
            // arrays are shared by reference, each thread writing only its own element.
            alive.push_back(std::make_unique<HostThread>([&, i] {
                const CaughtException caught = raise(cases[i].size, cases[i].index);
                mismatches[i] = outcomeMismatch(caught, cases[i].kind, cases[i].listIndex, plugin.module);
                objects[i] = reinterpret_cast<const TPluginError*>(caught.parameters[1]);
                SetEvent(raised);
                // Keeps the thread, and with it the claim on its error object, alive while later
                // threads raise theirs.
                WaitForSingleObject(release, 10000);
            }));
            ASSERT_EQ(WaitForSingleObject(raised, 5000), WAIT_OBJECT_0);
        }
        // The objects are read while their threads still wait, before any of them can end and give
        // its object up.
        for (int i = 0; i < Count; ++i) {
            const std::wstring message = errorMessage(cases[i].kind, cases[i].listIndex);
            SCOPED_TRACE(printable(message));
            EXPECT_EQ(mismatches[i], "") << "as caught";
            ASSERT_NE(objects[i], nullptr);
            EXPECT_EQ(objects[i]->kind, static_cast<uint32_t>(cases[i].kind));
            EXPECT_EQ(objects[i]->listIndex, cases[i].listIndex);
            EXPECT_EQ(std::wstring(objects[i]->message), message);
            // Comparing with the earlier objects only covers each pair once: 1 with 0, then 2 with
            // 0 and 1.
            for (int j = 0; j < i; ++j)
                EXPECT_NE(objects[i], objects[j])
                    << "shared with the thread of " << printable(errorMessage(cases[j].kind, cases[j].listIndex));
        }
        // Must come before the closing brace destroys the threads, which would otherwise sit out
        // their 10-second wait.
        SetEvent(release);
    }
    CloseHandle(release);
    CloseHandle(raised);
}

TEST_F(FrameTest, ManyFailuresInARowLeaveTheModuleWorking)
{
    // Each raise must finish its internal C++ unwinding before the structured
    // exception starts, or the runtime's exception state would pile up.
    wchar_t title[40];
    // Even turns pass INT32_MIN and odd turns 0, so the expected kind changes on every raise and
    // an error left from the previous turn would be a mismatch.
    for (int i = 0; i < 2000; ++i) {
        const CaughtException caught = catchingSeh([&] { plugin.GetCompo(title, i % 2 ? 0 : INT32_MIN, 9, 0); });
        ASSERT_EQ(outcomeMismatch(caught, i % 2 ? ErrorKind::RangeCheck : ErrorKind::IntegerOverflow, 0, plugin.module),
                  "")
            << i;
    }
    plugin.GetCompo(title, 40, 9, 0);
    EXPECT_EQ(wideString(title), expectedTitle(9));
    EXPECT_TRUE(pluginLockIsFree(plugin));
}

}  // namespace
