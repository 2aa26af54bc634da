// Many host threads at once, each with its own language: no thread sees
// another's title, no record write is torn, the counter that only
// InitParCompo increments loses no step, and no call waits forever.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "Languages.h"
#include "StressSupport.h"

namespace {

// Runs one loaded plug-in from sixteen threads at once and checks each answer against the caller's
// own language and its own array element. The first test holds the threads at a gate event, lets
// each loop through runIteration, then joins them and checks the counter values they collected.
// Failures are kept in each Worker and reported by the main thread after the join. The threads
// share the host arrays and one counter, but each looks only at its own slot of the arrays. The
// second test reloads the plug-in repeatedly and has twelve threads make their first identity-line
// call together.
constexpr int IterationsPerThread = 500;
constexpr DWORD AllThreadsTimeoutMilliseconds = 60000;

// One thread for each of the thirteen supported languages, and one for each
// of three ids that fall back to English.
const uint16_t FallbackLanguageIds[] = {0, 1036, 65535};
constexpr int SupportedCount = static_cast<int>(std::size(SupportedLanguageIds));
// Thirteen supported ids and three fallback ids make 16 threads, so a full run makes 16 * 500 =
// 8000 InitParCompo calls. That stays below 65536, so the 16-bit counter cannot wrap and its
// values remain distinct. WaitForMultipleObjects takes at most 64 handles, which also bounds this
// count.
constexpr int ThreadCount = SupportedCount + static_cast<int>(std::size(FallbackLanguageIds));

// Threads 0 to 12 take the supported ids in order; thread 13 takes FallbackLanguageIds[0], thread
// 15 takes FallbackLanguageIds[2], which is 65535.
uint16_t threadLanguage(int thread)
{
    return thread < SupportedCount ? SupportedLanguageIds[thread] : FallbackLanguageIds[thread - SupportedCount];
}

// Each thread passes the same two array variables and the same counter address, so the calls
// really contend for them. The pointers refer to locals of the test, which must outlive the
// threads.
struct SharedHostState {
    const Plugin* plugin = nullptr;
    HostArray<TCompo>* components = nullptr;
    HostArray<TParCompo>* parameters = nullptr;
    uint16_t counter = 0;  // written by InitParCompo only, under the plug-in's lock
    HANDLE startGate = nullptr;
    std::wstring identityLine;
};

// Written by its own thread only and read by the main thread after the join, so its members need
// no lock.
struct Worker {
    SharedHostState* shared = nullptr;
    uint16_t language = 0;
    uint16_t slot = 0;  // this thread's component and parameter record
    std::vector<uint16_t> countersSeen;
    int failures = 0;
    std::string firstFailure;

    void fail(int iteration, const std::string& what)
    {
        // Only the first message is kept, since later failures often follow from it; the count
        // still rises and ends the loop in workerMain.
        if (failures++ == 0)
            firstFailure = "thread of language " + std::to_string(language) + ", iteration " +
                           std::to_string(iteration) + ": " + what;
    }
};

// A buffer's text and, after its zero, untouched poison.
bool holdsExactly(const wchar_t* buffer, size_t units, const std::wstring& text)
{
    // The length test comes first because it keeps the later reads of buffer[text.size()] inside
    // the buffer. For a text of 5 units in 128, units 0 to 4 must match, unit 5 must be zero and
    // units 6 to 127 must still be poison.
    if (text.size() + 1 > units || text.compare(0, text.size(), buffer, text.size()) != 0 ||
        buffer[text.size()] != L'\0')
        return false;
    for (size_t i = text.size() + 1; i < units; ++i) {
        if (buffer[i] != static_cast<wchar_t>(0xCCCC))
            return false;
    }
    return true;
}

void runIteration(Worker& worker, int iteration)
{
    SharedHostState& shared = *worker.shared;
    const Plugin& plugin = *shared.plugin;
    constexpr size_t Units = 128;
    wchar_t text[Units];

    std::fill(text, text + Units, static_cast<wchar_t>(0xCCCC));
    plugin.GetCompo(text, Units, worker.language, 0);
    // wcsnlen bounds the message text, as a wrong answer may have left no zero in the buffer.
    if (!holdsExactly(text, Units, expectedTitle(worker.language)))
        worker.fail(iteration, "GetCompo gave \"" + printable(std::wstring(text, wcsnlen(text, Units))) + "\"");

    // Other threads' language stores must not reach this thread's titles.
    if (plugin.ChangeCompo(0, 0, 0, 0, 0, 0, static_cast<uint16_t>(worker.language + iteration)) != 0)
        worker.fail(iteration, "ChangeCompo answered true");
    plugin.PElectro(reinterpret_cast<HWND>(static_cast<uintptr_t>(iteration)), 0,
                    static_cast<uint16_t>(65535 - iteration), 0);

    // Cycles through the header line (0), the identity line (1) and the end marker (2).
    const int32_t lineIndex = iteration % 3;
    // These start values differ from what a delivered line must leave (0, -1.0 and 0), so an
    // output that was not written shows up, and so does one written at index 2.
    int64_t first = 0x5A5A5A5A5A5A5A5A;
    double second = 5.0;
    uint8_t end = 0xEE;
    std::fill(text, text + Units, static_cast<wchar_t>(0xCCCC));
    if (plugin.PrintCompo(0, text, Units, lineIndex, worker.language, 0, &first, &second, &end) != 0)
        worker.fail(iteration, "PrintCompo answered true");
    if (lineIndex == 2) {
        if (end != 1 || first != 0x5A5A5A5A5A5A5A5A || second != 5.0 || text[0] != static_cast<wchar_t>(0xCCCC))
            worker.fail(iteration, "PrintCompo index 2 wrote more than the end marker");
    } else {
        const std::wstring expected = lineIndex == 0 ? expectedHeaderLine(worker.language) : shared.identityLine;
        if (!holdsExactly(text, Units, expected))
            worker.fail(iteration, "PrintCompo line " + std::to_string(lineIndex) + " was \"" +
                                       printable(std::wstring(text, wcsnlen(text, Units))) + "\"");
        if (end != 0 || first != 0 || second != -1.0)
            worker.fail(iteration, "PrintCompo outputs wrong");
    }

    // Each thread raises its own list index: its error object is its own.
    const int32_t badIndex = -1 - worker.slot - ThreadCount * iteration;
    const CaughtException caught =
        catchingSeh([&] { plugin.PrintCompo(0, text, Units, badIndex, worker.language, 0, &first, &second, &end); });
    const std::string mismatch = outcomeMismatch(caught, ErrorKind::ListIndex, badIndex, plugin.module);
    if (!mismatch.empty())
        worker.fail(iteration, "PrintCompo index " + std::to_string(badIndex) + ": " + mismatch);

    // Records: this thread's element, poisoned again before each write, must
    // come back whole.
    uint8_t* component = reinterpret_cast<uint8_t*>(&(*shared.components)[worker.slot]);
    uint8_t expectedComponent[80];
    std::memset(component, 0xAB, 80);
    // The expected image starts from the same poison, so bytes that putInitialisedComponent leaves
    // alone must still read 0xAB in the real record.
    std::memset(expectedComponent, 0xAB, sizeof expectedComponent);
    putInitialisedComponent(expectedComponent);
    if (plugin.MakeCompo(0, worker.slot, &shared.components->variable, 0, 0, 0, worker.language) != 1)
        worker.fail(iteration, "MakeCompo answered false");
    if (std::memcmp(component, expectedComponent, sizeof expectedComponent) != 0)
        worker.fail(iteration, "MakeCompo wrote a torn record");

    uint8_t* parameter = reinterpret_cast<uint8_t*>(&(*shared.parameters)[worker.slot]);
    // The component is poisoned again because InitParCompo must write it too; otherwise
    // MakeCompo's result would pass the check below.
    std::memset(component, 0xAB, 80);
    std::memset(parameter, 0xCD, sizeof(TParCompo));
    const uint16_t parameterIndex = worker.slot;
    if (plugin.InitParCompo(0, worker.slot, &parameterIndex, &shared.components->variable, &shared.parameters->variable,
                            0, &shared.counter, 0, 0, nullptr) != 1)
        worker.fail(iteration, "InitParCompo answered false");
    // The counter value cannot be predicted while other threads increment it, so it is read from
    // offset 16 of the record and put into the expected image. Zero is refused because the counter
    // starts at 0 and is raised before it is stored.
    uint16_t seen;
    std::memcpy(&seen, parameter + 16, sizeof seen);
    uint8_t expectedParameter[sizeof(TParCompo)];
    std::memset(expectedParameter, 0xCD, sizeof expectedParameter);
    putInitialisedParameter(expectedParameter, worker.slot, seen);
    if (std::memcmp(parameter, expectedParameter, sizeof expectedParameter) != 0 || seen == 0)
        worker.fail(iteration, "InitParCompo wrote a torn parameter record");
    if (std::memcmp(component, expectedComponent, sizeof expectedComponent) != 0)
        worker.fail(iteration, "InitParCompo wrote a torn component record");
    worker.countersSeen.push_back(seen);
}

DWORD WINAPI workerMain(void* parameter)
{
    Worker& worker = *static_cast<Worker*>(parameter);
    WaitForSingleObject(worker.shared->startGate, INFINITE);
    // One iteration can add several failures, so the loop may end with more than five. A worker
    // that stops early also leaves the total below 8000.
    for (int iteration = 0; iteration < IterationsPerThread && worker.failures < 5; ++iteration)
        runIteration(worker, iteration);
    return 0;
}

TEST(Concurrency, ThreadsWithTheirOwnLanguagesGetTheirOwnAnswersAndWholeRecords)
{
    Plugin plugin;
    ASSERT_TRUE(plugin.load());
    HostArray<TCompo> components(ThreadCount, 0xAB);
    HostArray<TParCompo> parameters(ThreadCount, 0xCD);
    SharedHostState shared;
    shared.plugin = &plugin;
    shared.components = &components;
    shared.parameters = &parameters;
    // A manual-reset event: one SetEvent releases every waiter, including a thread that reaches
    // the gate later.
    shared.startGate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    shared.identityLine = expectedIdentityLine(webSiteOf(plugin));

    // Sized once and not resized afterwards, because each thread holds a pointer to its element.
    std::vector<Worker> workers(ThreadCount);
    std::vector<HANDLE> threads;
    for (int i = 0; i < ThreadCount; ++i) {
        workers[i].shared = &shared;
        workers[i].language = threadLanguage(i);
        workers[i].slot = static_cast<uint16_t>(i);
        workers[i].countersSeen.reserve(IterationsPerThread);
        HANDLE thread = CreateThread(nullptr, 0, workerMain, &workers[i], 0, nullptr);
        ASSERT_NE(thread, nullptr);
        threads.push_back(thread);
    }
    SetEvent(shared.startGate);  // all threads start together, to interleave

    const DWORD waited =
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, AllThreadsTimeoutMilliseconds);
    // With wait-all, a result in this range means that every thread has ended; WAIT_TIMEOUT (258)
    // and WAIT_FAILED lie above it.
    const bool finished = waited < WAIT_OBJECT_0 + threads.size();
    EXPECT_TRUE(finished) << "threads still running after " << AllThreadsTimeoutMilliseconds
                          << " ms: a call is waiting forever";
    for (HANDLE thread : threads) {
        if (!finished)
            TerminateThread(thread, 1);
        CloseHandle(thread);
    }
    CloseHandle(shared.startGate);
    // A thread ended by force may have stopped in the middle of a push_back, so its results are
    // not read.
    if (!finished)
        return;

    std::vector<uint16_t> allSeen;
    for (const Worker& worker : workers) {
        EXPECT_EQ(worker.failures, 0) << worker.firstFailure;
        allSeen.insert(allSeen.end(), worker.countersSeen.begin(), worker.countersSeen.end());
    }
    // Every increment happened under the lock together with the record write
    // that shows it: the values seen are 1..N, each exactly once.
    const size_t total = allSeen.size();
    EXPECT_EQ(total, static_cast<size_t>(ThreadCount) * IterationsPerThread);
    EXPECT_EQ(shared.counter, total);
    // After sorting, position i must hold i + 1. If two threads both saw 7, the second 7 would
    // stand where 8 is expected.
    std::sort(allSeen.begin(), allSeen.end());
    for (size_t i = 0; i < total; ++i) {
        ASSERT_EQ(allSeen[i], i + 1) << "counter value seen twice or never";
    }
    EXPECT_TRUE(pluginLockIsFree(plugin));
    plugin.unload();
}

TEST(Concurrency, ThreadsAskingForTheIdentityLineFirstAllAtOnceEachGetTheWholeLine)
{
    // The line is built on first use after a load; a thread that comes while
    // another is building it must still get all of it.
    constexpr int Loads = 40;
    constexpr int ThreadsAtOnce = 12;
    constexpr size_t Units = 128;
    for (int load = 0; load < Loads; ++load) {
        // A fresh load for each round, since the first use can be raced only once per load.
        Plugin plugin;
        ASSERT_TRUE(plugin.load());
        const std::wstring expected = expectedIdentityLine(webSiteOf(plugin));
        // Each asker counts itself in ready and spins on go; volatile makes each pass read the
        // flag again. The deadlines on both sides keep a thread that failed to start from hanging
        // the test.
        volatile LONG ready = 0, go = 0;
        std::vector<std::wstring> lines(ThreadsAtOnce);
        {
            // The inner block ends the askers' lifetime before lines is read and the plug-in
            // unloaded, as their lambdas refer to both.
            std::vector<std::unique_ptr<HostThread>> askers;
            for (std::wstring& line : lines) {
                askers.push_back(std::make_unique<HostThread>([&] {
                    wchar_t text[Units];
                    std::fill(text, text + Units, static_cast<wchar_t>(0xCCCC));
                    int64_t first;
                    double second;
                    uint8_t end;
                    InterlockedIncrement(&ready);
                    const ULONGLONG deadline = GetTickCount64() + 5000;
                    while (go == 0 && GetTickCount64() < deadline)
                        YieldProcessor();  // spinning, so that all start within a few nanoseconds
                    plugin.PrintCompo(0, text, Units, 1, 9, 0, &first, &second, &end);
                    line.assign(text, wcsnlen(text, Units));
                }));
            }
            const ULONGLONG deadline = GetTickCount64() + 5000;
            while (ready < ThreadsAtOnce && GetTickCount64() < deadline)
                Sleep(0);
            InterlockedExchange(&go, 1);
            for (const auto& asker : askers)
                ASSERT_TRUE(asker->returnedWithin(5000));
        }
        for (int i = 0; i < ThreadsAtOnce; ++i)
            ASSERT_EQ(lines[i], expected) << "load " << load << ", thread " << i << ": " << printable(lines[i]);
        plugin.unload();
    }
}

}  // namespace
