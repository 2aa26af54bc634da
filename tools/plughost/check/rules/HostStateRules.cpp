// The host-state family: a host built on the class library runs with
// floating-point exceptions unmasked, and its control words must survive
// the component's load, every call and the unload, as must the rest of the
// thread's and the process's settings, with no window opened; a call reads
// no file, registry key or environment variable; and the host's window
// waits for every call.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "RuleContext.h"
#include "FloatingPointControl.h"
#include "HostSettings.h"
#include "RuleFamily.h"
#include "kit/Exercises.h"

static void checkFloatingPointControl(RuleContext& context)
{
    // A GUI host has these loaded before any component; their first load
    // under Wine sets the inexact flag, which is no concern of the component.
    LoadLibraryW(L"user32.dll");
    LoadLibraryW(L"gdi32.dll");
    const FloatingPointControl original = readFloatingPointControl();
    setFloatingPointControl({HostMxcsr, HostX87ControlWord});
    const FloatingPointControl host = readFloatingPointControl();  // bit 6 of the x87 word reads back as 1

    // Each step starts from the host's state, so every step that changes it is named.
    auto step = [&](const std::string& name, const std::function<void()>& body) {
        body();
        const FloatingPointControl after = readFloatingPointControl();
        setFloatingPointControl(host);
        if (!(after == host))
            context.fail(name, floatingPointControlText(after) + " afterwards",
                         floatingPointControlText(host) + " as the host set them (the MXCSR status flags aside)");
    };

    step("LoadLibraryW", [&] { context.plugin(); });
    if (context.module() == nullptr) {
        setFloatingPointControl(original);
        return context.skip("the DLL does not load");
    }
    for (const ExportExercise& exercise : everyExportExercise()) {
        // An export the DLL lacks is binary.exports' to judge.
        if (context.has(exercise.exports))
            step(exercise.call, [&] { exercise.make(context); });
    }
    step("FreeLibrary", [&] { context.unload(); });
    setFloatingPointControl(original);
}

constexpr Rule FloatingPointRule = {
    .id = "host-state.floating-point",
    .level = MUST,
    .contract = ClassLibraryHost,
    .summary = "load, every call (raising ones too) and unload keep MXCSR and the x87 control word",
    .run = checkFloatingPointControl,
    .does =
        "Sets MXCSR and the x87 control word, then loads the DLL, makes every call (raising ones too) "
        "and unloads it, reading both after each.",
    .failure = "FAILED naming the call and the control word found and expected.",
    .fixes =
        "A runtime that resets the floating-point state at load, or code that changes it: save and "
        "restore it, or leave it alone.",
};

static void checkThreadSettings(RuleContext& context)
{
    // The imports' own first load may touch what a host has long had set.
    LoadLibraryW(L"user32.dll");
    LoadLibraryW(L"gdi32.dll");
    const UnusualHostSettings settings;
    if (!settings.notCompared().empty())
        context.note("not compared: " + settings.notCompared());

    // Each step starts from the host's settings, so every step that changes
    // them is named. A window cannot be put back: each step is judged on the
    // windows it opened or created itself (the calls run on this thread,
    // whose creations are watched). The load and PElectro may open one while
    // the unload closes it (a class library's start-up, its answer to the
    // host's window); the unload answers for every window left since the
    // host's.
    enum class Windows { Judged, UntilUnload, SinceHost };
    WindowCreationWatch creations;
    auto step = [&](const std::string& name, const std::function<void()>& body, Windows windows) {
        const HostSettings before = windows == Windows::SinceHost ? settings.host() : settings.now();
        creations.take();
        body();
        const HostSettings after = settings.now();
        std::vector<std::string> changes = settings.changes(after);
        std::vector<std::string> opened = windowsOpened(before, after);
        // One destroyed before the step ended, or one the platform could not
        // make, shows only as created; the unload is judged on what it leaves.
        const std::vector<std::string> created = creations.take();
        if (opened.empty() && windows != Windows::SinceHost)
            opened = created;
        if (windows == Windows::UntilUnload && !opened.empty())
            context.note(name + " opened a window, allowed only until the unload: " + opened.front());
        else
            changes.insert(changes.end(), opened.begin(), opened.end());
        if (changes.empty())
            return;
        settings.restore();
        std::string happened;
        for (const std::string& change : changes)
            happened += (happened.empty() ? "" : "; ") + change;
        context.fail(name, happened,
                     "every setting of the host's thread and process as the host left it, and no window opened");
    };

    // Loaded here first, so that the load hooks run without the error boxes
    // that RuleContext::plugin() turns off around its own load.
    HMODULE loaded = nullptr;
    step(
        LoadCall,
        [&] {
            context.channel().calling(LoadCall);
            loaded = loadWithSettingsUntouched(context.dllPath());
            context.channel().returned();
        },
        Windows::UntilUnload);
    if (loaded == nullptr || context.module() == nullptr)
        return context.skip("the DLL does not load");
    for (const ExportExercise& exercise : everyExportExercise()) {
        // An export the DLL lacks is binary.exports' to judge.
        if (context.has(exercise.exports))
            step(
                exercise.call, [&] { exercise.make(context); },
                exercise.exports.size() == 1 && std::string(exercise.exports[0]) == "PElectro" ? Windows::UntilUnload
                                                                                               : Windows::Judged);
    }
    step(
        "FreeLibrary",
        [&] {
            context.unload();
            context.channel().calling("FreeLibrary");
            FreeLibrary(loaded);
            context.channel().returned();
        },
        Windows::SinceHost);
}

constexpr Rule ThreadSettingsRule = {
    .id = "host-state.thread-settings",
    .level = MUST,
    .contract = "host contract: the host owns everything that lasts; the plug-in reads no environment variables",
    .summary =
        "load, every call (raising ones too) and unload keep the thread's locale, error mode and UI languages, the "
        "process's error mode, current folder and environment, and open no window",
    .run = checkThreadSettings,
    .does =
        "Sets unusual host settings first (thread locale 0x0807, thread error mode 0x8000, process "
        "error mode 0x8002, a current folder of the rule's own, the thread's UI language and preferred "
        "UI languages fr-CH where the platform keeps them: Wine 8 does not, and says so in a note), "
        "then loads the DLL with nothing set around the load, makes every call (raising ones too) and "
        "unloads it, reading every setting, the whole environment and the process's windows "
        "(top-level ones through EnumWindows, message-only ones through FindWindowExW) after each, "
        "and watches the windows created on its thread (a WH_CBT hook: also one destroyed before "
        "the call returns, a message box's dialog, and a top-level window that Wine without a "
        "display fails to make). A window opened by the load or PElectro is noted and judged at the "
        "unload, which must have closed it (a class library's start-up and its answer to the host's "
        "window may open one); any other call must create none. The last-error value is no setting "
        "of the host's and is not read.",
    .failure =
        "FAILED naming the load, call or unload after which a setting differed, the setting "
        "(GetThreadLocale, GetErrorMode ...) and both values; an environment variable by its name; "
        "a window by its kind, class and title, or by its kind and class when it was created and is "
        "gone.",
    .fixes =
        "SetThreadLocale, SetErrorMode, SetThreadErrorMode, SetCurrentDirectory, "
        "SetThreadUILanguage or SetEnvironmentVariable at load or in a call, also to \"restore "
        "defaults\": the component owns none of these; leave them alone, or use an API that takes the "
        "locale, the folder or the mode as an argument. A window made to measure text, draw or "
        "receive messages, a message box: measure and draw on a memory DC, and open no window.",
};

namespace {

// A host's window answers no input while one of its calls runs: longer than
// this, a user sees it freeze.
constexpr double SlowCallSeconds = 1.0;
// A sleeping call freezes the window as a computing one does, so the wall
// time is what counts; a slow call is timed again alone, and only a call
// slow every time is slow of its own, not through a loaded machine.
constexpr int SlowCallTimings = 3;

double secondsOf(RuleContext& context, const ExportExercise& exercise)
{
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    exercise.make(context);
    QueryPerformanceCounter(&after);
    return static_cast<double>(after.QuadPart - before.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, seconds < 0.1 ? "%.2f ms" : "%.2f s", seconds < 0.1 ? seconds * 1000 : seconds);
    return text;
}

}  // namespace

static void checkCallTime(RuleContext& context)
{
    if (context.module() == nullptr)
        return context.skip("the DLL does not load");
    std::string slowest;
    double slowestSeconds = 0;
    for (const ExportExercise& exercise : everyExportExercise()) {
        if (!context.has(exercise.exports))
            continue;
        std::string timings;
        double fastest = 0;
        for (int timing = 0; timing < SlowCallTimings; ++timing) {
            const double seconds = secondsOf(context, exercise);
            fastest = timing == 0 ? seconds : std::min(fastest, seconds);
            timings += (timing == 0 ? "" : timing + 1 == SlowCallTimings ? " and " : ", ") + secondsText(seconds);
            if (fastest <= SlowCallSeconds)
                break;
        }
        if (fastest > slowestSeconds || slowest.empty()) {
            slowestSeconds = fastest;
            slowest = exercise.call;
        }
        if (fastest > SlowCallSeconds)
            context.fail(exercise.call, "took " + timings + " in " + std::to_string(SlowCallTimings) + " calls",
                         "an answer within 1 s: the host's window does not respond while the call runs");
    }
    if (!slowest.empty())
        context.note("slowest call: " + slowest + ", " + secondsText(slowestSeconds));
}

constexpr Rule CallTimeRule = {
    .id = "host-state.call-time",
    .level = SHOULD,
    .contract = "Ferolinde.h: Every call is answered at once on the caller's thread",
    .summary = "every export's call returns within 1 s (one slower is timed twice more, alone)",
    .run = checkCallTime,
    .does = "Times every export's call; one slower than 1 s is timed twice more, alone.",
    .failure = "WARNING naming the call and its three times.",
    .fixes =
        "Work done per call that could be done once (building a table, loading a resource): do it at "
        "load or cache it.",
};

namespace {

// The functions through which a component reads a file, a registry key or an
// environment variable, as it imports them or asks GetProcAddress for them.
// A call through one is seen by its entry in the DLL's own import address
// table, which the rule points at a stub that notes the call and goes on to
// the function; so the component's own code and a runtime linked into it
// show, a reading done inside another DLL (a runtime DLL's own getenv) does
// not. Variadic ones (_open) are left out.
struct OutsideReader {
    const char* name;
    const char* reads;  // "a file", "the registry", "the environment"
    uintptr_t stub;
    uintptr_t* original;  // the function the stub goes on to, found when it is put in
};

SRWLOCK readsLock = SRWLOCK_INIT;    // the component may read on a thread of its own
std::vector<std::string> readsSeen;  // "GetEnvironmentVariableW (the environment)", since the last take

void noteRead(const char* name, const char* reads)
{
    AcquireSRWLockExclusive(&readsLock);
    readsSeen.push_back(std::string(name) + " (" + reads + ")");
    ReleaseSRWLockExclusive(&readsLock);
}

std::vector<std::string> takeReads()
{
    AcquireSRWLockExclusive(&readsLock);
    std::vector<std::string> reads = std::exchange(readsSeen, {});
    ReleaseSRWLockExclusive(&readsLock);
    return reads;
}

template <int Index, typename Function> struct ReaderStub;
template <int Index, typename Result, typename... Arguments> struct ReaderStub<Index, Result (*)(Arguments...)> {
    static inline uintptr_t original = 0;
    static inline const char* name = nullptr;
    static inline const char* reads = nullptr;
    static Result call(Arguments... arguments)
    {
        noteRead(name, reads);
        return reinterpret_cast<Result (*)(Arguments...)>(original)(arguments...);
    }
};

template <int Index, typename Function> OutsideReader outsideReader(const char* name, const char* reads)
{
    using Stub = ReaderStub<Index, Function>;
    Stub::name = name;
    Stub::reads = reads;
    return {name, reads, reinterpret_cast<uintptr_t>(&Stub::call), &Stub::original};
}

#define OUTSIDE_READER(function, reads) outsideReader<__COUNTER__, decltype(&::function)>(#function, reads)

const char File[] = "a file", Registry[] = "the registry", Environment[] = "the environment";

std::vector<OutsideReader>& outsideReaders()
{
    static std::vector<OutsideReader> readers = [] {
        std::vector<OutsideReader> list = {OUTSIDE_READER(CreateFileW, File),
                                           OUTSIDE_READER(CreateFileA, File),
                                           OUTSIDE_READER(OpenFile, File),
                                           OUTSIDE_READER(_lopen, File),
                                           OUTSIDE_READER(FindFirstFileW, File),
                                           OUTSIDE_READER(FindFirstFileA, File),
                                           OUTSIDE_READER(FindFirstFileExW, File),
                                           OUTSIDE_READER(FindFirstFileExA, File),
                                           OUTSIDE_READER(GetFileAttributesW, File),
                                           OUTSIDE_READER(GetFileAttributesA, File),
                                           OUTSIDE_READER(GetFileAttributesExW, File),
                                           OUTSIDE_READER(GetFileAttributesExA, File),
                                           OUTSIDE_READER(GetPrivateProfileStringW, File),
                                           OUTSIDE_READER(GetPrivateProfileStringA, File),
                                           OUTSIDE_READER(GetPrivateProfileIntW, File),
                                           OUTSIDE_READER(GetPrivateProfileIntA, File),
                                           OUTSIDE_READER(GetPrivateProfileSectionW, File),
                                           OUTSIDE_READER(GetPrivateProfileSectionA, File),
                                           OUTSIDE_READER(GetPrivateProfileStructW, File),
                                           OUTSIDE_READER(GetPrivateProfileStructA, File),
                                           OUTSIDE_READER(GetProfileStringW, File),
                                           OUTSIDE_READER(GetProfileStringA, File),
                                           OUTSIDE_READER(GetProfileIntW, File),
                                           OUTSIDE_READER(GetProfileIntA, File),
                                           OUTSIDE_READER(fopen, File),
                                           OUTSIDE_READER(_wfopen, File),
                                           OUTSIDE_READER(_fsopen, File),
                                           OUTSIDE_READER(_wfsopen, File),
                                           OUTSIDE_READER(RegOpenKeyExW, Registry),
                                           OUTSIDE_READER(RegOpenKeyExA, Registry),
                                           OUTSIDE_READER(RegOpenKeyW, Registry),
                                           OUTSIDE_READER(RegOpenKeyA, Registry),
                                           OUTSIDE_READER(RegCreateKeyExW, Registry),
                                           OUTSIDE_READER(RegCreateKeyExA, Registry),
                                           OUTSIDE_READER(RegGetValueW, Registry),
                                           OUTSIDE_READER(RegGetValueA, Registry),
                                           OUTSIDE_READER(RegQueryValueExW, Registry),
                                           OUTSIDE_READER(RegQueryValueExA, Registry),
                                           OUTSIDE_READER(RegOpenCurrentUser, Registry),
                                           OUTSIDE_READER(GetEnvironmentVariableW, Environment),
                                           OUTSIDE_READER(GetEnvironmentVariableA, Environment),
                                           OUTSIDE_READER(GetEnvironmentStringsW, Environment),
                                           OUTSIDE_READER(ExpandEnvironmentStringsW, Environment),
                                           OUTSIDE_READER(ExpandEnvironmentStringsA, Environment),
                                           OUTSIDE_READER(getenv, Environment),
                                           OUTSIDE_READER(_wgetenv, Environment),
                                           OUTSIDE_READER(_dupenv_s, Environment),
                                           OUTSIDE_READER(_wdupenv_s, Environment)};
        // The ANSI block is exported under both names; the stub says the first.
        OutsideReader ansiBlock = OUTSIDE_READER(GetEnvironmentStrings, Environment);
        list.push_back(ansiBlock);
        ansiBlock.name = "GetEnvironmentStringsA";
        list.push_back(ansiBlock);
        return list;
    }();
    return readers;
}
#undef OUTSIDE_READER

const OutsideReader* readerNamed(const char* name)
{
    for (const OutsideReader& reader : outsideReaders())
        if (std::strcmp(reader.name, name) == 0)
            return &reader;
    return nullptr;
}

uintptr_t originalGetProcAddress = 0;

// A reader asked for by name gets its stub, so a component that binds at run
// time shows too; the stub goes on to the same function as the import.
FARPROC WINAPI getProcAddressStub(HMODULE module, LPCSTR name)
{
    const FARPROC found = reinterpret_cast<decltype(&::GetProcAddress)>(originalGetProcAddress)(module, name);
    if (found == nullptr || IS_INTRESOURCE(name))
        return found;
    const OutsideReader* reader = readerNamed(name);
    if (reader == nullptr)
        return found;
    if (*reader->original == 0)
        *reader->original = reinterpret_cast<uintptr_t>(found);
    return *reader->original == reinterpret_cast<uintptr_t>(found) ? reinterpret_cast<FARPROC>(reader->stub) : found;
}

// The DLL's import address table pointed at the stubs while it lives, and
// back at the functions at its end.
class OutsideReadWatch {
public:
    explicit OutsideReadWatch(HMODULE module)
    {
        const auto base = reinterpret_cast<uint8_t*>(module);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (imports.VirtualAddress != 0)
            for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
                 descriptor->Name != 0; ++descriptor)
                if (descriptor->OriginalFirstThunk != 0)
                    watch(base, descriptor->OriginalFirstThunk, descriptor->FirstThunk);
        const IMAGE_DATA_DIRECTORY& delayed = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
        if (delayed.VirtualAddress != 0)
            for (auto* descriptor = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(base + delayed.VirtualAddress);
                 descriptor->DllNameRVA != 0; ++descriptor)
                if (descriptor->Attributes.AllAttributes & 1)  // addresses as RVAs, as every linker since 2000 writes
                    watch(base, descriptor->ImportNameTableRVA, descriptor->ImportAddressTableRVA);
    }
    ~OutsideReadWatch()
    {
        for (const auto& [slot, function] : slots_)
            write(slot, function);
    }
    OutsideReadWatch(const OutsideReadWatch&) = delete;
    OutsideReadWatch& operator=(const OutsideReadWatch&) = delete;

    // The names of the imports watched, by space.
    const std::string& watched() const { return watched_; }

private:
    void watch(uint8_t* base, DWORD namesRva, DWORD slotsRva)
    {
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + namesRva);
        auto* slots = reinterpret_cast<uintptr_t*>(base + slotsRva);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal))
                continue;
            const char* name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            uintptr_t stub = 0;
            if (std::strcmp(name, "GetProcAddress") == 0) {
                originalGetProcAddress = *slots;
                stub = reinterpret_cast<uintptr_t>(&getProcAddressStub);
            } else if (const OutsideReader* reader = readerNamed(name)) {
                if (*reader->original == 0)
                    *reader->original = *slots;
                stub = reader->stub;
            } else {
                continue;
            }
            slots_.emplace_back(slots, *slots);
            write(slots, stub);
            watched_ += (watched_.empty() ? "" : " ") + std::string(name);
        }
    }
    static void write(uintptr_t* slot, uintptr_t value)
    {
        DWORD protection = 0;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
        *slot = value;
        VirtualProtect(slot, sizeof *slot, protection, &protection);
    }

    std::vector<std::pair<uintptr_t*, uintptr_t>> slots_;
    std::string watched_;
};

}  // namespace

static void checkNoOutsideInput(RuleContext& context)
{
    if (context.module() == nullptr)
        return context.skip("the DLL does not load");
    const OutsideReadWatch watch(context.module());
    if (watch.watched().empty())
        context.note("the DLL imports none of the functions watched, nor GetProcAddress");
    else
        context.note("watched: " + watch.watched());
    takeReads();
    for (const ExportExercise& exercise : everyExportExercise()) {
        if (!context.has(exercise.exports))
            continue;
        exercise.make(context);
        std::string reads;
        for (const std::string& read : takeReads())
            if (reads.find(read) == std::string::npos)
                reads += (reads.empty() ? "" : ", ") + read;
        if (!reads.empty())
            context.fail(exercise.call, "it called " + reads,
                         "no file, registry key or environment variable read: a call's inputs are its arguments and "
                         "the module's own resources");
    }
}

constexpr Rule NoOutsideInputRule = {
    .id = "host-state.no-outside-input",
    .level = MUST,
    .contract =
        "host contract: the plug-in reads no files, registry keys or environment variables; its inputs are the "
        "arguments of each call and its own resources",
    .summary =
        "no export's call reads a file, a registry key or an environment variable through the DLL's imports or "
        "GetProcAddress",
    .run = checkNoOutsideInput,
    .does =
        "Points the DLL's import address table (imports and delayed imports) at stubs for the functions that "
        "read files (CreateFile, FindFirstFile, GetFileAttributes, the profile functions, fopen ...), the "
        "registry (RegOpenKey, RegGetValue, RegQueryValueEx ...) and the environment (GetEnvironmentVariable, "
        "GetEnvironmentStrings, ExpandEnvironmentStrings, getenv ...), and GetProcAddress at one that hands out "
        "the same stubs; then makes every export's call (raising ones too) and takes the stubs' calls after "
        "each. A note names the imports watched. Only the calls are watched, not the load: a class library's "
        "start-up may read its settings. A reading done inside another DLL (a runtime DLL's own getenv, a "
        "variadic _open) or through a copy of the environment taken at load is not seen.",
    .failure = "FAILED naming the call and the functions it called, with what each reads.",
    .fixes =
        "A title or a language taken from an environment variable, a .ini beside the DLL or a registry "
        "key, a file probed for a setting: the answers come from the arguments and the module's resources.",
};

namespace {

const Rule Rows[] = {
    FloatingPointRule,
    ThreadSettingsRule,
    NoOutsideInputRule,
    CallTimeRule,
};

}  // namespace

const RuleFamily HostStateRules = {std::begin(Rows), std::end(Rows)};
