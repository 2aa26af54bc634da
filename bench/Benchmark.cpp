// ferolinde_bench: times every export of Ferolinde.dll the way a host calls
// it (the DLL loaded with LoadLibraryW, each export bound by name) beside
// baselines measured in the same run on the same machine, and prints each
// export's ratio to its baseline and whether the speed targets are met.
//
//   ferolinde_bench            full run (well under a minute)
//   ferolinde_bench --quick    a few seconds, noisier figures
//
// Per call: a batch of calls sized to take about 20 ms is timed with
// QueryPerformanceCounter, 15 times after a warm-up batch; the figure is the
// median of the 15 per-call means. Throughput: the threads call for a fixed
// time; the figure is the median of the runs' calls per second. Repetitions
// of all operations are interleaved, round by round, and each ratio is the
// median of the rounds' ratios, so that a busy phase of a shared machine
// weighs on an export and its baseline alike.
#include <windows.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Baselines.h"
#include "Ferolinde.h"
#include "FerolindeExports.h"
#include "HostBuffers.h"
#include "Languages.h"
#include "HostProgram.h"

namespace {

// --- settings -----------------------------------------------------------------

struct Settings {
    bool quick = false;
    int repetitions = 15;
    double batchSeconds = 0.020;
    int throughputRepetitions = 7;
    double throughputSeconds = 0.200;
};

Settings settings;

// --- the plug-in as a host sees it ---------------------------------------------

HMODULE pluginModule = nullptr;
TFerolindeExports plugin;

bool loadPlugin()
{
    pluginModule = LoadLibraryW(ferolindePathBesideProgram().c_str());
    if (pluginModule == nullptr) {
        std::fprintf(stderr, "ferolinde_bench: LoadLibraryW failed with error %lu\n", GetLastError());
        return false;
    }
    if (!bindFerolindeExports(pluginModule, plugin)) {
        for (const TFerolindeExportEntry& entry : FerolindeExportTable) {
            if (GetProcAddress(pluginModule, entry.name) == nullptr)
                std::fprintf(stderr, "ferolinde_bench: export %s is missing\n", entry.name);
        }
        return false;
    }
    return true;
}

// Thread i calls with the i-th language that the plug-in has titles for.
constexpr int TitleLanguageCount = static_cast<int>(std::size(SupportedLanguageIds));

// --- timing ----------------------------------------------------------------------

double counterPeriod = 0;  // seconds per QueryPerformanceCounter tick

double secondsNow()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * counterPeriod;
}

// Keeps the compiler from assuming anything about memory across this point.
inline void compilerBarrier()
{
#if defined(_MSC_VER)
    _ReadWriteBarrier();
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One operation timed per call.
class Measurement {
public:
    virtual ~Measurement() = default;
    // Seconds for `count` calls; the loop is compiled for each operation.
    virtual double timeBatch(uint64_t count) = 0;

    // Doubles the batch until it takes a tenth of the target time, then scales.
    // The first call is left out: it may pay for one-time set-up (the first
    // bitmap load takes milliseconds), which would shrink the batch to one.
    void sizeBatch()
    {
        timeBatch(1);
        double seconds = timeBatch(iterations_);
        while (seconds < settings.batchSeconds / 10 && iterations_ < (uint64_t{1} << 40)) {
            iterations_ *= 2;
            seconds = timeBatch(iterations_);
        }
        iterations_ = std::max<uint64_t>(1, static_cast<uint64_t>(iterations_ * settings.batchSeconds / seconds));
        timeBatch(iterations_);  // warm-up
    }
    void repeat() { perCall_.push_back(timeBatch(iterations_) * 1e9 / static_cast<double>(iterations_)); }
    double nanoseconds() const { return median(perCall_); }
    double nanosecondsInRound(size_t round) const { return perCall_[round]; }

private:
    uint64_t iterations_ = 1;
    std::vector<double> perCall_;
};

template <typename Operation> class OperationMeasurement : public Measurement {
public:
    explicit OperationMeasurement(Operation operation) : operation_(operation) {}
    double timeBatch(uint64_t count) override
    {
        const double start = secondsNow();
        for (uint64_t i = 0; i < count; ++i)
            operation_();
        return secondsNow() - start;
    }

private:
    Operation operation_;
};

std::vector<std::unique_ptr<Measurement>> measurements;

// Registers an operation; its figure is ready after runMeasurements().
template <typename Operation> const Measurement& measure(Operation operation)
{
    measurements.push_back(std::make_unique<OperationMeasurement<Operation>>(operation));
    return *measurements.back();
}

void runMeasurements()
{
    for (auto& measurement : measurements)
        measurement->sizeBatch();
    for (int repetition = 0; repetition < settings.repetitions; ++repetition) {
        for (auto& measurement : measurements)
            measurement->repeat();
    }
}

// What an export is compared with: one measured operation or the sum of several.
struct Baseline {
    const char* name;
    std::vector<const Measurement*> parts;

    double nanoseconds() const
    {
        double sum = 0;
        for (const Measurement* part : parts)
            sum += part->nanoseconds();
        return sum;
    }
    double nanosecondsInRound(size_t round) const
    {
        double sum = 0;
        for (const Measurement* part : parts)
            sum += part->nanosecondsInRound(round);
        return sum;
    }
};

// The median over the rounds of each round's ratio: within a round the export
// and its baseline ran moments apart, so a slow phase of the machine cancels.
double ratioTo(const Measurement& measured, const Baseline& baseline)
{
    std::vector<double> ratios;
    for (int round = 0; round < settings.repetitions; ++round)
        ratios.push_back(measured.nanosecondsInRound(round) / baseline.nanosecondsInRound(round));
    return median(ratios);
}

// --- throughput with several threads ---------------------------------------------

struct ThreadWork;
// Calls until stop is set, counting the calls; answers 1 when the text of the
// last call is not the one expected for the thread's language.
typedef int (*ThreadBody)(ThreadWork&);

struct ThreadWork {
    const std::atomic<bool>* stop;
    HANDLE start;
    ThreadBody body;
    uint16_t language;
    const std::wstring* expected;
    CRITICAL_SECTION* sharedLock;
    uint64_t calls = 0;
    int failures = 0;
};

DWORD WINAPI runThreadWork(void* parameter)
{
    ThreadWork& work = *static_cast<ThreadWork*>(parameter);
    WaitForSingleObject(work.start, INFINITE);
    work.failures = work.body(work);
    return 0;
}

int callGetCompo(ThreadWork& work)
{
    wchar_t title[64];
    uint64_t calls = 0;
    while (!work.stop->load(std::memory_order_relaxed)) {
        plugin.GetCompo(title, 64, work.language, 0);
        ++calls;
    }
    work.calls = calls;
    return *work.expected == title ? 0 : 1;
}

int callPrintCompo(ThreadWork& work)
{
    wchar_t line[128];
    int64_t first;
    double second;
    TBoolean end;
    uint64_t calls = 0;
    while (!work.stop->load(std::memory_order_relaxed)) {
        plugin.PrintCompo(0, line, 128, 0, work.language, 0, &first, &second, &end);
        ++calls;
    }
    work.calls = calls;
    return *work.expected == line ? 0 : 1;
}

// The bare lock: one shared critical section around a 30-unit copy.
int copyUnderSharedLock(ThreadWork& work)
{
    static const wchar_t source[] = L"Voltage divider for Osci. /10.";
    wchar_t destination[64];
    uint64_t calls = 0;
    while (!work.stop->load(std::memory_order_relaxed)) {
        EnterCriticalSection(work.sharedLock);
        const size_t length = copyBaselineLength;
        std::memcpy(destination, source, length * sizeof(wchar_t));
        destination[length] = L'\0';
        LeaveCriticalSection(work.sharedLock);
        ++calls;
    }
    work.calls = calls;
    return destination[0] == L'V' ? 0 : 1;
}

// The bare lock and the threads' stop flag, each on cache lines of its own
// (128 bytes: some processors fetch lines in pairs). Were they to share one,
// every read of the flag would take the line from the lock's holder and slow
// the very lock being measured.
struct alignas(128) CacheLineLock {
    CRITICAL_SECTION section;
};
struct alignas(128) CacheLineFlag {
    std::atomic<bool> value{false};
};
CacheLineLock bareLock;
CacheLineFlag stopFlag;

struct ThroughputCase {
    int threadCount;
    ThreadBody body;
    const std::vector<std::wstring>* expected;  // by language, as SupportedLanguageIds
    std::vector<double> rates;                  // one per repetition
    double callsPerSecond() const { return median(rates); }
};

// As ratioTo: the median of the repetitions' ratios.
double throughputRatio(const ThroughputCase& measured, const ThroughputCase& baseline)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < measured.rates.size(); ++i)
        ratios.push_back(measured.rates[i] / baseline.rates[i]);
    return median(ratios);
}

// One run of the case's threads; adds its calls per second of all threads.
void runThroughput(ThroughputCase& run, CRITICAL_SECTION* sharedLock, int* failures)
{
    std::atomic<bool>& stop = stopFlag.value;
    stop.store(false);
    const HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<ThreadWork> work(run.threadCount);
    std::vector<HANDLE> threads(run.threadCount);
    for (int i = 0; i < run.threadCount; ++i) {
        work[i].stop = &stop;
        work[i].start = start;
        work[i].body = run.body;
        work[i].language = SupportedLanguageIds[i % TitleLanguageCount];
        work[i].expected = &(*run.expected)[i % TitleLanguageCount];
        work[i].sharedLock = sharedLock;
        threads[i] = CreateThread(nullptr, 0, runThreadWork, &work[i], 0, nullptr);
    }
    Sleep(10);  // every thread waits at the start line
    const double begin = secondsNow();
    SetEvent(start);
    Sleep(static_cast<DWORD>(settings.throughputSeconds * 1000));
    stop.store(true, std::memory_order_relaxed);
    const double end = secondsNow();
    WaitForMultipleObjects(static_cast<DWORD>(run.threadCount), threads.data(), TRUE, INFINITE);

    uint64_t calls = 0;
    for (int i = 0; i < run.threadCount; ++i) {
        calls += work[i].calls;
        *failures += work[i].failures;
        CloseHandle(threads[i]);
    }
    CloseHandle(start);
    run.rates.push_back(static_cast<double>(calls) / (end - begin));
}

// --- the machine -------------------------------------------------------------------

std::string processorName()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return "unknown";
    wchar_t name[256] = {};
    DWORD bytes = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status =
        RegQueryValueExW(key, L"ProcessorNameString", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return "unknown";
    std::string narrow;
    for (const wchar_t* c = name; *c != L'\0'; ++c)
        narrow += *c < 0x80 ? static_cast<char>(*c) : '?';
    const size_t first = narrow.find_first_not_of(' ');
    const size_t last = narrow.find_last_not_of(' ');
    return first == std::string::npos ? "unknown" : narrow.substr(first, last - first + 1);
}

int processorsInAffinityMask()
{
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return 0;
    int count = 0;
    for (; process != 0; process &= process - 1)
        ++count;
    return count;
}

// --- report ------------------------------------------------------------------------

struct Target {
    std::string text;
    double ratio;
    double limit;
    bool atMost;  // the ratio must be <= limit, else >= limit
    bool met() const { return atMost ? ratio <= limit : ratio >= limit; }
};

std::vector<Target> targets;

void printRow(const char* name, const Measurement& measured, const Baseline& baseline, const char* targetText = nullptr,
              double targetFactor = 0)
{
    const double ratio = ratioTo(measured, baseline);
    std::printf("  %-30s %10.1f   %-34s %10.1f %7.2f", name, measured.nanoseconds(), baseline.name,
                baseline.nanoseconds(), ratio);
    if (targetText != nullptr) {
        const Target target{targetText, ratio, targetFactor, true};
        std::printf("   <= %-4.1f %s", targetFactor, target.met() ? "met" : "MISSED");
        targets.push_back(target);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            settings.quick = true;
            settings.repetitions = 5;
            settings.batchSeconds = 0.005;
            settings.throughputRepetitions = 3;
            settings.throughputSeconds = 0.050;
        } else {
            std::printf("usage: ferolinde_bench [--quick]\n");
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    counterPeriod = 1.0 / static_cast<double>(frequency.QuadPart);
    if (!loadPlugin())
        return 1;

    SYSTEM_INFO system;
    GetSystemInfo(&system);
    std::printf("Ferolinde.dll benchmark%s\n", settings.quick ? " (quick run)" : "");
    std::printf("Machine: CPU %s; %lu logical processors (GetSystemInfo), %d in the process affinity mask\n",
                processorName().c_str(), system.dwNumberOfProcessors, processorsInAffinityMask());
    std::printf("Per call: median of %d batches of ~%.0f ms each (QueryPerformanceCounter at %.0f MHz)\n\n",
                settings.repetitions, settings.batchSeconds * 1000, frequency.QuadPart / 1e6);

    // Everything the timed calls use lives here until the end.
    CRITICAL_SECTION& lock = bareLock.section;
    InitializeCriticalSection(&lock);  // as the plug-in creates its own
    static const wchar_t copySource[] = L"Voltage divider for Osci. /10.";
    wchar_t text[256];
    HostArray<TCompo> components(4);
    HostArray<TParCompo> parameters(4);
    HostArray<double> values(10);
    const uint16_t parameterIndex = 2;
    uint16_t counter = 0;
    uint8_t identity[5][256];
    int64_t firstValue;
    double secondValue;
    TBoolean endOfLines;
    HBITMAP bitmap = nullptr;
    volatile uint64_t sink = 0;  // keeps the constant answers

    // --- baselines ---
    const Measurement& emptyCall = measure([] { emptyCallPointer(); });
    const Measurement& lockPair = measure([&] {
        EnterCriticalSection(&lock);
        LeaveCriticalSection(&lock);
    });
    const Measurement& copy30 = measure([&] {
        const size_t length = copyBaselineLength;
        std::memcpy(text, copySource, length * sizeof(wchar_t));
        text[length] = L'\0';
        compilerBarrier();
    });
    const Measurement& loadString = measure([&] { LoadStringW(pluginModule, 9000, text, 64); });

    // --- exports, one thread ---
    const Measurement& getCompo = measure([&] { plugin.GetCompo(text, 64, English, 0); });
    const Measurement& printHeader =
        measure([&] { plugin.PrintCompo(0, text, 256, 0, English, 0, &firstValue, &secondValue, &endOfLines); });
    const Measurement& printIdentity =
        measure([&] { plugin.PrintCompo(0, text, 256, 1, English, 0, &firstValue, &secondValue, &endOfLines); });
    const Measurement& printEnd =
        measure([&] { plugin.PrintCompo(0, text, 256, 2, English, 0, &firstValue, &secondValue, &endOfLines); });
    const Measurement& identityCall = measure([&] {
        plugin.Identity(identity[0], 255, identity[1], 255, identity[2], 255, identity[3], 255, identity[4], 255);
    });
    const Measurement& makeCompo = measure([&] { plugin.MakeCompo(0, 3, &components.variable, 0, 0, 0, English); });
    const Measurement& initParCompo = measure([&] {
        counter = 0;  // never reaches the overflow
        plugin.InitParCompo(0, 3, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                            values.variable);
    });
    const Measurement& initParCompoFloor = measure([&] {
        counter = 0;
        initParCompoFloorPointer(0, 3, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                                 values.variable);
    });
    const Measurement& initParCompoNoArray = measure([&] {
        counter = 0;
        plugin.InitParCompo(0, 3, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                            nullptr);
    });
    // The bitmap calls take far longer than the rest and vary the most with
    // the machine's load: the baseline runs right beside them in each round.
    const Measurement& loadImage =
        measure([&] { DeleteObject(LoadImageW(pluginModule, L"Image0", IMAGE_BITMAP, 0, 0, 0)); });
    const Measurement& imagSup = measure([&] {
        plugin.ImagCompo(0, &bitmap, 0);
        plugin.SupImage(&bitmap);
    });
    const Measurement& donneSup = measure([&] {
        plugin.DonneCompo(&bitmap, components.variable, 1);
        plugin.SupImage(&bitmap);
    });
    const Measurement& supImageNull = measure([&] {
        bitmap = nullptr;
        plugin.SupImage(&bitmap);
    });
    const Measurement& pElectro = measure([&] { plugin.PElectro(nullptr, 0, English, 0); });
    const Measurement& changeCompo = measure([&] { sink = plugin.ChangeCompo(0, 0, 0, 0, 0, 0, English); });
    const Measurement& ctlValCompo = measure([&] { plugin.CtlValCompo(0, 0, 0, English); });
    const Measurement& pointCompo = measure([&] { plugin.PointCompo(components.variable); });
    const Measurement& initFlag = measure([&] { plugin.InitFlag(components.variable); });
    const Measurement& getTypOp = measure([&] { sink = plugin.GetTypOp(); });
    const Measurement& rInCompo = measure([&] { sink = plugin.RInCompo(0, 0, 0, 0); });
    const Measurement& memDonDll = measure([&] { sink = plugin.MemDonDll(); });
    const Measurement& calCompo = measure([&] { sink = plugin.CalCompo(0, 0, 0, 0); });
    runMeasurements();
    (void)sink;

    const Baseline empty{"empty call", {&emptyCall}};
    const Baseline lockCopyCall{"lock + 30-unit copy + empty call", {&lockPair, &copy30, &emptyCall}};
    const Baseline lockCall{"lock + empty call", {&lockPair, &emptyCall}};
    const Baseline loadStringBaseline{"LoadStringW of one title", {&loadString}};
    const Baseline loadImageBaseline{"LoadImageW + DeleteObject", {&loadImage}};
    const Baseline getCompoBaseline{"GetCompo", {&getCompo}};
    const Baseline floorBaseline{"floor: lock, 2 atomics, stores", {&initParCompoFloor}};

    std::printf("Baselines                                    ns/call\n");
    std::printf("  empty call through a function pointer  %10.1f\n", emptyCall.nanoseconds());
    std::printf("  EnterCriticalSection + Leave (free)    %10.1f\n", lockPair.nanoseconds());
    std::printf("  30-code-unit copy                      %10.1f\n", copy30.nanoseconds());
    std::printf("  LoadStringW of one title, 64 units     %10.1f\n", loadString.nanoseconds());
    std::printf("  LoadImageW + DeleteObject              %10.1f\n", loadImage.nanoseconds());
    std::printf("  InitParCompo's floor                   %10.1f\n\n", initParCompoFloor.nanoseconds());

    std::printf("  %-30s %10s   %-34s %10s %7s   %s\n", "Export, one thread", "ns/call", "baseline", "ns", "ratio",
                "target");
    printRow("GetCompo (English, size 64)", getCompo, lockCopyCall,
             "GetCompo <= 3 x (lock + 30-unit copy + empty call)", 3);
    printRow("GetCompo", getCompo, loadStringBaseline);
    printRow("PrintCompo, header line", printHeader, getCompoBaseline, "PrintCompo header line <= 4 x GetCompo", 4);
    printRow("PrintCompo, identity line", printIdentity, getCompoBaseline, "PrintCompo identity line <= 4 x GetCompo",
             4);
    printRow("PrintCompo, end of lines", printEnd, getCompoBaseline, "PrintCompo end of lines <= 4 x GetCompo", 4);
    printRow("Identity (five, maximum 255)", identityCall, empty, "Identity <= 5 x empty call", 5);
    printRow("MakeCompo", makeCompo, lockCall, "MakeCompo <= 2 x (lock + empty call)", 2);
    printRow("InitParCompo (counted PTPa)", initParCompo, lockCall);
    printRow("InitParCompo (counted PTPa)", initParCompo, floorBaseline,
             "InitParCompo <= 1.3 x its floor (lock, 2 atomics, stores)", 1.3);
    printRow("InitParCompo (null PTPa)", initParCompoNoArray, lockCall);
    printRow("ImagCompo + SupImage", imagSup, loadImageBaseline,
             "ImagCompo + SupImage <= 1.1 x (LoadImageW + DeleteObject)", 1.1);
    printRow("DonneCompo + SupImage", donneSup, loadImageBaseline);
    printRow("SupImage (null handle)", supImageNull, lockCall);
    printRow("PElectro", pElectro, lockCall);
    printRow("ChangeCompo", changeCompo, lockCall);
    printRow("CtlValCompo", ctlValCompo, lockCall);
    printRow("PointCompo", pointCompo, empty);
    printRow("InitFlag", initFlag, empty);
    printRow("GetTypOp", getTypOp, empty);
    printRow("RInCompo", rInCompo, empty);
    printRow("MemDonDll", memDonDll, empty);
    printRow("CalCompo", calCompo, empty);
    std::printf("  (ratio: the median over the %d rounds of each round's ratio)\n", settings.repetitions);

    // --- throughput, 1 to 8 threads, each with its own language ---
    std::vector<std::wstring> titles, headers;
    for (uint16_t language : SupportedLanguageIds) {
        plugin.GetCompo(text, 256, language, 0);
        titles.emplace_back(text);
        plugin.PrintCompo(0, text, 128, 0, language, 0, &firstValue, &secondValue, &endOfLines);
        headers.emplace_back(text);
    }
    const int threadCounts[] = {1, 2, 4, 8};
    std::vector<ThroughputCase> cases;
    for (int threadCount : threadCounts) {
        cases.push_back(ThroughputCase{threadCount, callGetCompo, &titles, {}});
        cases.push_back(ThroughputCase{threadCount, callPrintCompo, &headers, {}});
        cases.push_back(ThroughputCase{threadCount, copyUnderSharedLock, &titles, {}});
    }
    int failures = 0;
    for (int repetition = 0; repetition < settings.throughputRepetitions; ++repetition) {
        for (ThroughputCase& run : cases)
            runThroughput(run, &lock, &failures);
    }
    DeleteCriticalSection(&lock);

    std::printf(
        "\nThroughput, calls per second of all threads together (median of %d runs of %.0f ms;\n"
        "ratios: median of the runs' ratios)\n",
        settings.throughputRepetitions, settings.throughputSeconds * 1000);
    std::printf("  %-7s %12s %12s %12s %10s %10s\n", "threads", "GetCompo", "PrintCompo", "bare lock", "Get/lock",
                "Print/lock");
    for (size_t i = 0; i < cases.size(); i += 3) {
        const ThroughputCase& get = cases[i];
        const ThroughputCase& print = cases[i + 1];
        const ThroughputCase& bare = cases[i + 2];
        const double getRatio = throughputRatio(get, bare);
        std::printf("  %-7d %12.0f %12.0f %12.0f %10.2f %10.2f\n", get.threadCount, get.callsPerSecond(),
                    print.callsPerSecond(), bare.callsPerSecond(), getRatio, throughputRatio(print, bare));
        if (get.threadCount == 8)
            targets.push_back(Target{"GetCompo 8-thread throughput >= 0.8 x bare lock 8-thread", getRatio, 0.8, false});
    }
    if (failures != 0)
        std::printf("  WRONG RESULTS: %d threads ended with a text not of their own language\n", failures);

    std::printf("\nTargets\n");
    int met = 0;
    for (const Target& target : targets) {
        std::printf("  %-60s ratio %5.2f  %s %.1f  %s\n", target.text.c_str(), target.ratio,
                    target.atMost ? "<=" : ">=", target.limit, target.met() ? "met" : "MISSED");
        met += target.met() ? 1 : 0;
    }
    std::printf("%d of %zu targets met\n", met, targets.size());

    FreeLibrary(pluginModule);
    return failures != 0 ? 1 : 0;
}
