// A long seeded sequence of calls over all seventeen exports, with arguments
// from the boundaries and beyond and junk above the narrow ones, against host
// memory fenced by PAGE_NOACCESS pages and canary bytes. The model (CallModel)
// says what each call must do; any difference stops the run and names the
// seed, the call number and the call.
//
//   FEROLINDE_RANDOM_SEED   seed (decimal or 0x hex; "time" picks one and prints it)
//   FEROLINDE_RANDOM_CALLS  number of calls (default 30000)
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CallModel.h"
#include "HostBuffers.h"
#include "LockProbe.h"
#include "PluginTest.h"
#include "SeededRandom.h"
#include "StressSupport.h"

namespace {

constexpr uint64_t DefaultSeed = 0x5EED0F10ull;
constexpr uint64_t DefaultCalls = 30000;
constexpr size_t LiveBitmapLimit = 48;  // above it the host gives handles back first

// An unset or empty variable gives the fallback. Any other text goes through strtoull with base 0,
// so "0x10" reads as 16 and, by the C rule for a leading zero, "010" reads as 8.
uint64_t numberFromEnvironment(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    // The process ID sits in the upper 32 bits, so two test processes started in the same second
    // still draw different seeds.
    if (std::strcmp(text, "time") == 0)
        return static_cast<uint64_t>(std::time(nullptr)) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
    return std::strtoull(text, nullptr, 0);
}

// One call: its description, how to make it, and what the model expects.
struct Step {
    std::string call;
    // Filled by the model while the call is being built. An export without a model outcome leaves
    // it at its default, and run compares the actual ending with it either way.
    model::Outcome expected;
    // Set for exports that answer a value. Without it, run ignores result and expectedResult.
    bool hasResult = false;
    uint64_t expectedResult = 0;
    uint64_t result = 0;
    // Pointers into the sequence's own regions_, not owned here. They hold good until the next
    // call places those regions anew.
    std::vector<std::pair<std::string, HostRegion*>> regions;
    // Run once, inside catchingSeh. Several of these closures capture the Step by reference to
    // store the result, so the Step must stay where it is between building and invoking.
    std::function<void()> invoke;
    // Runs after a call that returned and before the regions are compared, so it may still
    // complete an expected image. It answers "" when it finds nothing wrong.
    std::function<std::string()> afterwards;  // checks the model cannot state as bytes

    // The call text must already end in "(" when the first argument is added, since its last
    // character decides about the comma: "GetCompo(" becomes "GetCompo(destination=30 code units"
    // and then gains ", size=...".
    void argument(const char* name, const std::string& value)
    {
        call += (call.back() == '(' ? "" : ", ") + std::string(name) + "=" + value;
    }
};

// One seeded sequence of calls, each checked against the model as it is made.
class CallSequence {
public:
    CallSequence(const Plugin& plugin, uint64_t seed)
        : plugin_(plugin), wide_(plugin), random_(seed), probe_(plugin), webSite_(webSiteOf(plugin))
    {
        // The regions are allocated once and placed again for each call, so thousands of calls
        // share the same eight blocks.
        for (auto& region : regions_)
            region = std::make_unique<HostRegion>(RegionCapacity);
    }

    // Makes call `number`; a mismatch is reported and answers false.
    bool run(uint64_t seed, uint64_t number);
    // Returns every bitmap still held; false when one was not deleted.
    bool returnBitmaps();
    // Calls made per export and how they ended, for the log.
    std::string summary() const;

private:
    // Room for an array header and three TCompo elements, the most that hostArray asks for when it
    // builds a component array, with 64 bytes to spare.
    static constexpr size_t RegionCapacity = 3 * sizeof(TCompo) + sizeof(THostArrayHeader) + 64;

    // The value may be wider than the parameter. Without junk it is masked, so 0x12345 at 16 bits
    // passes as 0x2345. The shift needs bits below 64; the callers use 8, 16 and 32.
    uint64_t narrow(uint64_t value, unsigned bits)
    {
        // Half the calls carry junk above every narrow argument.
        return junk_ ? withJunkAbove(random_.next(), bits, value) : value & ((uint64_t{1} << bits) - 1);
    }
    // With junk, the failure text shows the full register value and, in parentheses, the number
    // the plug-in should see in it. Without junk the two are the same, and the number alone is
    // enough.
    std::string shown(uint64_t passed, int64_t value)
    {
        return junk_ ? hex(passed) + "(" + std::to_string(value) + ")" : std::to_string(value);
    }
    uint16_t drawLanguage();
    int32_t drawSize(size_t textLength);
    int32_t drawMaximum(size_t length);
    HostRegion& region(Step& step, const char* name, size_t bytes, size_t alignment, uint8_t fill);
    model::HostArrayImage hostArray(Step& step, const char* name, size_t elementBytes, TCompo* const*& variable,
                                    int64_t& count);

    void makeFixedAnswer(Step& step, int which);
    void makeLanguageStore(Step& step, int which);
    void makeGetCompo(Step& step);
    void makePrintCompo(Step& step);
    void makeIdentity(Step& step);
    void makeRecordWriter(Step& step, bool initFlag);
    void makeMakeCompo(Step& step);
    void makeInitParCompo(Step& step);
    void makeBitmap(Step& step, bool donne);
    void makeSupImage(Step& step);
    std::string checkNewBitmap(HostRegion& handle);

    const Plugin& plugin_;
    WideExports wide_;
    SeededRandom random_;
    LockProbe probe_;
    std::string webSite_;
    // Drawn once per call in run, before the arguments, so either all narrow arguments of a call
    // carry junk or none does.
    bool junk_ = false;
    // InitParCompo needs the most: two for each of its two host arrays, one each for the parameter
    // index and the counter, and one for the Double array, seven in all. A call that needs more
    // than eight must raise this number.
    std::unique_ptr<HostRegion> regions_[8];
    size_t regionsUsed_ = 0;
    // Handles received from ImagCompo and DonneCompo and not yet given back. checkNewBitmap adds
    // to the list, makeSupImage takes from it, and returnBitmaps empties it at the end.
    std::vector<HBITMAP> liveBitmaps_;
    uint64_t endings_[17][4] = {};  // by export, by ErrorKind
};

// The export that each number `run` draws stands for, in the order of its
// switch (not of the ordinals): the names of the summary's counts.
const char* const DrawnExportNames[17] = {"GetTypOp",    "RInCompo", "MemDonDll", "CalCompo",     "ChangeCompo",
                                          "CtlValCompo", "PElectro", "GetCompo",  "PrintCompo",   "Identity",
                                          "PointCompo",  "InitFlag", "MakeCompo", "InitParCompo", "ImagCompo",
                                          "DonneCompo",  "SupImage"};

// A third of the draws take a language that has its own title, a sixth take a value from the fixed
// list, and half are random 16-bit numbers. Values outside Titles, such as 8 or 1033, make
// expectedTitle fall back to English.
uint16_t CallSequence::drawLanguage()
{
    switch (random_.below(6)) {
    case 0:
    case 1:
        return random_.pick(Titles).language;
    case 2:
        return random_.pick<uint16_t>({0, 2, 8, 58, 1033, 1036, 9000, 57000, 65534, 65535});
    default:
        return static_cast<uint16_t>(random_.next());
    }
}

// Draws the size the plug-in is told, which need not match the buffer: callers ask the model how
// many code units get written and allocate just those. That is why INT32_MAX is usable here
// without a huge block.
int32_t CallSequence::drawSize(size_t textLength)
{
    const int32_t length = static_cast<int32_t>(textLength);
    switch (random_.below(4)) {
    case 0:
        return random_.pick<int32_t>(
            {INT32_MIN, INT32_MIN + 1, -65536, -2, -1, 0, 1, 2, 5000, 5001, 65535, INT32_MAX - 1, INT32_MAX});
    case 1:
        // below(5) gives 0 to 4, so the result runs from length - 2 to length + 2. For the English
        // title of 29 code units that is 27 to 31.
        return length + static_cast<int32_t>(random_.below(5)) - 2;  // around the text: cut, exact, room
    case 2:
        return static_cast<int32_t>(random_.below(200));
    default:
        return static_cast<int32_t>(random_.next());
    }
}

// Draws the maximum for one of Identity's texts: an edge value, one within a single byte of the
// text's length, or a random 32-bit number. For "Kvo", with length 3, the middle case gives 2, 3
// or 4.
int32_t CallSequence::drawMaximum(size_t length)
{
    const int32_t around = static_cast<int32_t>(length) + static_cast<int32_t>(random_.below(3)) - 1;
    switch (random_.below(3)) {
    case 0:
        return drawEdgeMaximum(random_);
    case 1:
        return around;
    default:
        return static_cast<int32_t>(random_.next());
    }
}

// Takes the next free region, fills it and registers it with the step, which is what makes run
// compare it after the call. Memory handed to the plug-in by another route would go unchecked. The
// size should be what the model says is written, so that one byte more falls outside the object.
HostRegion& CallSequence::region(Step& step, const char* name, size_t bytes, size_t alignment, uint8_t fill)
{
    HostRegion& region = *regions_[regionsUsed_++];
    region.place(bytes, drawTail(random_, alignment), fill);
    step.regions.emplace_back(name, &region);
    return region;
}

// A host array of TCompo or TParCompo as the host may hand it over: mostly
// one to three elements, at times empty (a null variable), now and then a
// header whose count no real host writes (0 or negative) over one element.
model::HostArrayImage CallSequence::hostArray(Step& step, const char* name, size_t elementBytes,
                                              TCompo* const*& variable, int64_t& count)
{
    // Of the 20 shapes, 0 and 1 give a null variable (10 %), 2 to 16 a true count of one to three
    // (75 %), and 17 to 19 an odd count (15 %).
    const unsigned shape = static_cast<unsigned>(random_.below(20));
    HostRegion& holder = region(step, (std::string(name) + " variable").c_str(), sizeof(void*), 8, 0xEE);
    variable = reinterpret_cast<TCompo* const*>(holder.object());
    // The variable itself still exists and holds null. The image returned has no first element,
    // which is how the model and the call descriptions recognise this case.
    if (shape < 2) {
        const void* null = nullptr;
        holder.preset(0, &null, sizeof null);
        count = 0;
        return {nullptr, elementBytes};
    }
    size_t realElements = 1;
    if (shape < 17) {
        realElements = 1 + random_.below(3);
        count = static_cast<int64_t>(realElements);
    } else {
        count = random_.pick<int64_t>({0, -1, INT64_MIN});
    }
    HostRegion& array =
        region(step, name, sizeof(THostArrayHeader) + realElements * elementBytes, 8, drawPoison(random_));
    const THostArrayHeader header = makeHostArrayHeader(count, 1, 0xEE);
    array.preset(0, &header, sizeof header);
    // The host's variable holds the address of element 0, not of the header, which lies directly
    // in front of it.
    const uint8_t* first = array.object() + sizeof header;
    holder.preset(0, &first, sizeof first);
    // The image points into the expected copy, so the model can write its result there without
    // touching the memory that the plug-in is about to get.
    return {array.expected() + sizeof header, elementBytes};
}

// Builds a call whose answer is a constant whatever the arguments. No memory is passed, so run has
// the ending, the answer and the lock to check.
void CallSequence::makeFixedAnswer(Step& step, int which)
{
    step.hasResult = true;
    const int64_t a = static_cast<int64_t>(random_.next()), b = static_cast<int64_t>(random_.next());
    switch (which) {
    case 0:
        step.call = "GetTypOp(";
        step.expectedResult = model::GetTypOpResult;
        step.invoke = [this, &step] { step.result = wide_.GetTypOp(); };
        break;
    case 1:
        step.call = "RInCompo(";
        step.argument("arguments", hex(a) + ", " + hex(b) + ", " + hex(b) + ", " + hex(a));
        // Both sides go through uint32_t, so a negative 32-bit answer compares as the same
        // pattern: -1 is 0xFFFFFFFF on either side and is not widened to 64 ones on one of them.
        step.expectedResult = static_cast<uint32_t>(model::RInCompoResult);
        step.invoke = [this, &step, a, b] { step.result = static_cast<uint32_t>(wide_.RInCompo(a, b, b, a)); };
        break;
    case 2:
        step.call = "MemDonDll(";
        step.expectedResult = static_cast<uint32_t>(model::MemDonDllResult);
        step.invoke = [this, &step] { step.result = static_cast<uint32_t>(wide_.MemDonDll()); };
        break;
    default: {
        step.call = "CalCompo(";
        const uint64_t first = narrow(drawLanguage(), 16), last = narrow(drawLanguage(), 16);
        step.argument("arguments", hex(first) + ", " + hex(a) + ", " + hex(b) + ", " + hex(last));
        step.expectedResult = model::CalCompoResult;
        step.invoke = [this, &step, first, last, a, b] { step.result = wide_.CalCompo(first, a, b, last); };
    }
    }
}

// Builds a call that takes a language but hands back no text. The language is not told to the
// model: getCompo and printCompo get the language of their own call, so if one given here changed
// a later answer, that later call would fail.
void CallSequence::makeLanguageStore(Step& step, int which)
{
    const uint16_t language = drawLanguage();
    const uint64_t passed = narrow(language, 16);
    const int64_t a = static_cast<int64_t>(random_.next());
    switch (which) {
    case 0: {
        step.call = "ChangeCompo(";
        // These are full 64-bit draws; narrow cuts them to 16 bits in a call without junk.
        const uint64_t second = narrow(random_.next(), 16), third = narrow(random_.next(), 16);
        step.argument("language", shown(passed, language));
        step.hasResult = true;
        step.expectedResult = model::ChangeCompoResult;
        step.invoke = [this, &step, a, second, third, passed] {
            step.result = wide_.ChangeCompo(a, second, third, a, a, a, passed);
        };
        break;
    }
    case 1: {
        step.call = "CtlValCompo(";
        const uint64_t second = narrow(random_.next(), 32), third = narrow(random_.next(), 32);
        step.argument("language", shown(passed, language));
        step.invoke = [this, a, second, third, passed] { wide_.CtlValCompo(a, second, third, passed); };
        break;
    }
    default: {
        step.call = "PElectro(";
        // One window in five is null and the others are random 64-bit values. The expected outcome
        // is the same for both.
        const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(random_.percent(20) ? 0 : random_.next()));
        step.argument("window", hex(reinterpret_cast<uintptr_t>(window)));
        step.argument("language", shown(passed, language));
        step.invoke = [this, window, a, passed] { wide_.PElectro(window, a, passed, a); };
    }
    }
}

// The order matters: the language fixes the title, the title's length steers the size, and both
// give the number of code units written, which is the size of the buffer.
void CallSequence::makeGetCompo(Step& step)
{
    step.call = "GetCompo(";
    const uint16_t language = drawLanguage();
    const int32_t size = drawSize(wcslen(expectedTitle(language)));
    const size_t units = model::textUnitsWritten(size, wcslen(expectedTitle(language)));
    HostRegion& destination = region(step, "destination", units * sizeof(wchar_t), 2, drawPoison(random_));
    // The region has to be placed first, because placing it fills the expected image with the
    // poison value and the model then writes the text over that. Code units the model leaves alone
    // must still hold the poison afterwards.
    step.expected = model::getCompo(destination.expected(), size, language);

    const uint64_t passedSize = narrow(static_cast<uint32_t>(size), 32), passedLanguage = narrow(language, 16);
    const uint64_t fourth = narrow(random_.next(), 16);
    step.argument("destination", std::to_string(units) + " code units");
    step.argument("size", shown(passedSize, size));
    step.argument("language", shown(passedLanguage, language));
    step.argument("fourth", hex(fourth));
    wchar_t* buffer = reinterpret_cast<wchar_t*>(destination.object());
    step.invoke = [this, buffer, passedSize, passedLanguage, fourth] {
        wide_.GetCompo(buffer, passedSize, passedLanguage, fourth);
    };
}

// Builds one request for a line of text with its three side outputs. The line is worked out before
// the size is drawn, so that sizes can fall just around its length.
void CallSequence::makePrintCompo(Step& step)
{
    step.call = "PrintCompo(";
    const uint16_t language = drawLanguage();
    // Indexes 0 and 1 take six of the fifteen entries, which keeps them frequent among the
    // negative and far-off ones.
    const int32_t lineIndex = random_.pick<int32_t>({INT32_MIN, INT32_MIN + 1, -2, -1, 0, 0, 0, 1, 1, 1, 2, 3, 1000,
                                                     INT32_MAX, static_cast<int32_t>(random_.next())});
    std::wstring line;
    // Fills line and tells whether this index delivers text at all. If not, the buffer gets 0 to 3
    // code units that must keep their poison.
    const bool delivers = model::printLine(lineIndex, language, webSite_, line);
    const size_t lineLength = line.size();
    const int32_t size = drawSize(lineLength);
    // Room for what is written, or a few code units that must stay untouched.
    const size_t units = delivers ? model::textUnitsWritten(size, lineLength) : random_.below(4);
    HostRegion& destination = region(step, "destination", units * sizeof(wchar_t), 2, drawPoison(random_));
    HostRegion& first = region(step, "first value", 8, 8, drawPoison(random_));
    HostRegion& second = region(step, "second value", 8, 8, drawPoison(random_));
    HostRegion& end = region(step, "end marker", 1, 1, drawPoison(random_));
    // The model works on the four expected images, so an output it does not write is checked for
    // being left alone.
    step.expected = model::printCompo(destination.expected(), size, lineIndex, language,
                                      {first.expected(), second.expected(), end.expected()}, webSite_);
    step.hasResult = true;
    step.expectedResult = model::PrintCompoResult;

    const uint64_t passedSize = narrow(static_cast<uint32_t>(size), 32);
    const uint64_t passedIndex = narrow(static_cast<uint32_t>(lineIndex), 32);
    const uint64_t passedLanguage = narrow(language, 16);
    const int64_t unused = static_cast<int64_t>(random_.next());
    step.argument("destination", std::to_string(units) + " code units");
    step.argument("size", shown(passedSize, size));
    step.argument("line index", shown(passedIndex, lineIndex));
    step.argument("language", shown(passedLanguage, language));
    wchar_t* buffer = reinterpret_cast<wchar_t*>(destination.object());
    int64_t* firstValue = reinterpret_cast<int64_t*>(first.object());
    double* secondValue = reinterpret_cast<double*>(second.object());
    uint8_t* endOfLines = end.object();
    // The addresses are copied, since the local variables are gone when run invokes this. The step
    // is captured by reference, to receive the result.
    step.invoke = [=, &step] {
        step.result = wide_.PrintCompo(unused, buffer, passedSize, passedIndex, passedLanguage, unused, firstValue,
                                       secondValue, endOfLines);
    };
}

// Builds five independent text buffers, each with its own maximum. Nothing but bytes comes from
// the model here, so the expected ending stays the default for negative and huge maxima too.
void CallSequence::makeIdentity(Step& step)
{
    step.call = "Identity(";
    uint8_t* buffers[5];
    uint8_t* images[5];
    int32_t maxima[5];
    uint64_t passed[5];
    for (int i = 0; i < 5; ++i) {
        const size_t length = identityText(i, webSite_).size();
        maxima[i] = drawMaximum(length);
        passed[i] = narrow(static_cast<uint32_t>(maxima[i]), 32);
        // The buffer has the number of bytes the model says are written for this maximum, not the
        // maximum itself. A plug-in that trusted a large maximum and padded up to it would leave
        // the object.
        HostRegion& buffer =
            region(step, IdentityTexts[i].name, model::identityBytesWritten(maxima[i], length), 1, drawPoison(random_));
        buffers[i] = buffer.object();
        images[i] = buffer.expected();
        step.argument((std::string(IdentityTexts[i].name) + " maximum").c_str(), shown(passed[i], maxima[i]));
    }
    // Called once for all five texts, after the last buffer is placed, as it needs the complete
    // arrays.
    model::identity(images, maxima, webSite_);
    step.invoke = [=] {
        wide_.Identity(buffers[0], passed[0], buffers[1], passed[1], buffers[2], passed[2], buffers[3], passed[3],
                       buffers[4], passed[4]);
    };
}

// PointCompo gets a full TCompo. InitFlag gets one too, or in 30 % of its calls 50 bytes:
// putFlagWord sets bytes 48 and 49, so the record ends exactly behind that word and touching byte
// 50 is caught.
void CallSequence::makeRecordWriter(Step& step, bool initFlag)
{
    step.call = initFlag ? "InitFlag(" : "PointCompo(";
    // InitFlag's record is the host's own; at times it ends right after
    // the word the call writes.
    const size_t bytes = initFlag && random_.percent(30) ? 50 : sizeof(TCompo);
    HostRegion& record = region(step, "record", bytes, 8, drawPoison(random_));
    if (initFlag)
        model::initFlag(record.expected());
    else
        model::pointCompo(record.expected());
    step.argument("record", std::to_string(bytes) + " bytes");
    TCompo* address = reinterpret_cast<TCompo*>(record.object());
    step.invoke = [this, initFlag, address] {
        if (initFlag)
            wide_.InitFlag(address);
        else
            wide_.PointCompo(address);
    };
}

// Builds a call on one element of a component array. The index is drawn with the array's count in
// view, so that it relates to elements that exist as well as to odd counts.
void CallSequence::makeMakeCompo(Step& step)
{
    step.call = "MakeCompo(";
    TCompo* const* components = nullptr;
    int64_t count = 0;
    const model::HostArrayImage image = hostArray(step, "components", sizeof(TCompo), components, count);
    const uint16_t index = drawIndex(random_, count);
    const uint16_t language = drawLanguage();
    // The model is given the index and the image, but neither the count nor the language. Those
    // two may therefore not change the result, and they appear in the description just to help in
    // reading a failure.
    step.expected = model::makeCompo(index, image);
    step.hasResult = true;
    step.expectedResult = model::RecordResult;

    const uint64_t passedIndex = narrow(index, 16), passedLanguage = narrow(language, 16);
    const int64_t unused = static_cast<int64_t>(random_.next());
    step.argument("index", shown(passedIndex, index));
    step.argument("components", "count " + std::to_string(count) + (image.firstElement == nullptr ? " (null)" : ""));
    step.argument("language", shown(passedLanguage, language));
    step.invoke = [=, &step] {
        step.result = wide_.MakeCompo(unused, passedIndex, components, unused, unused, unused, passedLanguage);
    };
}

// Builds the call with the most memory behind it: two host arrays, an index and a counter passed
// by address, and a Double array that may be missing. The two indexes are drawn separately, each
// against the count of its own array.
void CallSequence::makeInitParCompo(Step& step)
{
    step.call = "InitParCompo(";
    TCompo* const* components = nullptr;
    // hostArray deals in TCompo pointers. The parameter array uses it with the size of TParCompo
    // and is cast back below; the helper never looks into an element, so the size is all that
    // matters.
    TCompo* const* parametersAsComponents = nullptr;
    int64_t componentCount = 0, parameterCount = 0;
    const model::HostArrayImage componentImage =
        hostArray(step, "components", sizeof(TCompo), components, componentCount);
    const model::HostArrayImage parameterImage =
        hostArray(step, "parameters", sizeof(TParCompo), parametersAsComponents, parameterCount);
    TParCompo* const* parameters = reinterpret_cast<TParCompo* const*>(parametersAsComponents);

    const uint16_t index = drawIndex(random_, componentCount);
    const uint16_t parameterIndexValue = drawIndex(random_, parameterCount);
    // A quarter of the counters lie at the top of the 16-bit range, with 65535 listed twice,
    // because adding one to it no longer fits. The others include 32767 and 32768, where a signed
    // reading would change sign.
    const uint16_t counterValue =
        random_.percent(25) ? random_.pick<uint16_t>({65533, 65534, 65535, 65535})
                            : random_.pick<uint16_t>({0, 1, 2, 32767, 32768, static_cast<uint16_t>(random_.next())});

    HostRegion& parameterIndex = region(step, "parameter index", 2, 2, 0xEE);
    parameterIndex.preset(0, &parameterIndexValue, 2);
    HostRegion& counter = region(step, "counter", 2, 2, 0xEE);
    counter.preset(0, &counterValue, 2);

    double* values = nullptr;
    int32_t references = 0;
    // In the remaining 30 % the array is null. With zero elements it is not null: the block is a
    // bare header and values points just behind it.
    if (random_.percent(70)) {
        const size_t elements = random_.pick<size_t>({0, 1, 10});
        HostRegion& array =
            region(step, "Double array", sizeof(THostArrayHeader) + elements * 8, 8, drawPoison(random_));
        // The model is not told about this array, so its header must read the same after the call
        // as before, with the reference count at whatever value was drawn here.
        references = random_.pick<int32_t>({-1, -2, 0, 1, 1, 2, 1000, INT32_MAX - 1, INT32_MAX, INT32_MIN});
        const THostArrayHeader header = makeHostArrayHeader(static_cast<int64_t>(elements), references, 0xEE);
        array.preset(0, &header, sizeof header);
        values = reinterpret_cast<double*>(array.object() + sizeof header);
    }
    // Only the counter's expected image is handed over for writing. The parameter index has a
    // region as well, so a write to it by the plug-in shows up as a difference.
    step.expected = model::initParCompo(index, parameterIndexValue, componentImage, parameterImage, counter.expected());
    step.hasResult = true;
    step.expectedResult = model::RecordResult;

    const uint64_t passedIndex = narrow(index, 16);
    const int64_t unused = static_cast<int64_t>(random_.next());
    step.argument("index", shown(passedIndex, index));
    step.argument("parameter index", std::to_string(parameterIndexValue));
    step.argument("components", "count " + std::to_string(componentCount) +
                                    (componentImage.firstElement == nullptr ? " (null)" : ""));
    step.argument("parameters", "count " + std::to_string(parameterCount) +
                                    (parameterImage.firstElement == nullptr ? " (null)" : ""));
    step.argument("counter", std::to_string(counterValue));
    step.argument("values", values == nullptr ? "null" : "references " + std::to_string(references));
    const uint16_t* parameterIndexAddress = reinterpret_cast<const uint16_t*>(parameterIndex.object());
    uint16_t* counterAddress = reinterpret_cast<uint16_t*>(counter.object());
    step.invoke = [=, &step] {
        step.result = wide_.InitParCompo(unused, passedIndex, parameterIndexAddress, components, parameters, unused,
                                         counterAddress, unused, unused, values);
    };
}

// Checks the handle a call has just stored and takes charge of it. A handle that fails a test is
// not added to the list, so the sequence does not later try to delete it.
std::string CallSequence::checkNewBitmap(HostRegion& handle)
{
    HBITMAP bitmap;
    std::memcpy(&bitmap, handle.object(), sizeof bitmap);
    // Must happen before run compares the regions, or the new handle would be reported as a
    // difference from the poison.
    std::memcpy(handle.expected(), &bitmap, sizeof bitmap);  // the model cannot know the value
    BITMAP info{};
    // GetObjectW returns the number of bytes it stored, so anything other than the full size means
    // that info was not filled as a BITMAP.
    if (GetObjectType(bitmap) != OBJ_BITMAP || GetObjectW(bitmap, sizeof info, &info) != sizeof info ||
        info.bmWidth != 16 || info.bmHeight != 16)
        return "the handle " + hex(reinterpret_cast<uintptr_t>(bitmap)) + " is not a 16 x 16 bitmap";
    // Two live bitmaps cannot share a handle. A value seen before is legitimate once that bitmap
    // was deleted, which is why the search covers just the live ones.
    for (HBITMAP live : liveBitmaps_) {
        if (live == bitmap)
            return "the handle " + hex(reinterpret_cast<uintptr_t>(bitmap)) + " was already handed out";
    }
    liveBitmaps_.push_back(bitmap);
    return {};
}

void CallSequence::makeBitmap(Step& step, bool donne)
{
    HostRegion& handle = region(step, "bitmap handle", sizeof(HBITMAP), 8, drawPoison(random_));
    HBITMAP* handleAddress = reinterpret_cast<HBITMAP*>(handle.object());
    // The reference stays valid because the region belongs to the sequence, not to this function.
    step.afterwards = [this, &handle] { return checkNewBitmap(handle); };
    if (!donne) {
        step.call = "ImagCompo(";
        const uint64_t first = narrow(random_.next(), 32), third = narrow(random_.next(), 16);
        step.argument("first", hex(first));
        step.argument("third", hex(third));
        step.invoke = [=] { wide_.ImagCompo(first, handleAddress, third); };
        return;
    }
    step.call = "DonneCompo(";
    HostRegion& component = region(step, "component", sizeof(TCompo), 8, drawPoison(random_));
    const uint8_t writeGeometry = drawBooleanByte(random_);
    // The component is compared whether or not this byte asks for geometry; the model decides
    // which of its bytes change.
    model::donneCompoGeometry(component.expected(), writeGeometry);
    const uint64_t passed = narrow(writeGeometry, 8);
    step.argument("write geometry", shown(passed, writeGeometry));
    TCompo* componentAddress = reinterpret_cast<TCompo*>(component.object());
    step.invoke = [=] { wide_.DonneCompo(handleAddress, componentAddress, passed); };
}

// Builds a deletion through the handle variable. One call in five passes null even when bitmaps
// are live, and so does each call while there are none.
void CallSequence::makeSupImage(Step& step)
{
    step.call = "SupImage(";
    HBITMAP bitmap = nullptr;
    if (!liveBitmaps_.empty() && random_.percent(80)) {
        const size_t which = random_.below(liveBitmaps_.size());
        bitmap = liveBitmaps_[which];
        // Leaves the list before the call is made, so this handle is not drawn a second time and
        // its number may be given out again by a later call.
        liveBitmaps_.erase(liveBitmaps_.begin() + static_cast<long>(which));
    }
    HostRegion& handle = region(step, "bitmap handle", sizeof(HBITMAP), 8, drawPoison(random_));
    handle.preset(0, &bitmap, sizeof bitmap);
    model::supImage(handle.expected());
    step.argument("handle", bitmap == nullptr ? "null" : "a live bitmap");
    HBITMAP* handleAddress = reinterpret_cast<HBITMAP*>(handle.object());
    step.invoke = [this, handleAddress] { wide_.SupImage(handleAddress); };
    // GetObjectType answers 0 for a handle that no longer names an object, so any other value
    // means that the bitmap outlived the call.
    step.afterwards = [bitmap] {
        return bitmap != nullptr && GetObjectType(bitmap) != 0 ? std::string("the bitmap was not deleted")
                                                               : std::string();
    };
}

// Builds one call, makes it, then compares everything it could have affected. The draws come from
// a single generator, so call n depends on all calls before it: to repeat a failure, run the same
// seed from the start at least up to that number.
bool CallSequence::run(uint64_t seed, uint64_t number)
{
    Step step;
    regionsUsed_ = 0;
    junk_ = random_.percent(50);
    // Two of the 17 exports create a bitmap and one deletes, in 80 % of its calls a live one. The
    // list thus grows by about 1.2 in 17 calls and reaches 48 after some 680. From there SupImage
    // is forced until one is gone.
    const int which = liveBitmaps_.size() >= LiveBitmapLimit ? 16 : static_cast<int>(random_.below(17));
    switch (which) {
    case 0:
    case 1:
    case 2:
    case 3:
        makeFixedAnswer(step, which);
        break;
    case 4:
    case 5:
    case 6:
        makeLanguageStore(step, which - 4);
        break;
    case 7:
        makeGetCompo(step);
        break;
    case 8:
        makePrintCompo(step);
        break;
    case 9:
        makeIdentity(step);
        break;
    case 10:
    case 11:
        makeRecordWriter(step, which == 11);
        break;
    case 12:
        makeMakeCompo(step);
        break;
    case 13:
        makeInitParCompo(step);
        break;
    case 14:
    case 15:
        makeBitmap(step, which == 15);
        break;
    default:
        makeSupImage(step);
    }
    step.call += ")";

    // A structured exception comes back as data, so an expected error and a crash in the plug-in
    // are both handled as endings and the test process goes on.
    const CaughtException caught = catchingSeh(step.invoke);
    // Counts the ending the model expects, not the one that occurred. The order of ErrorKind is
    // the order of the columns in summary.
    ++endings_[which][static_cast<int>(step.expected.error)];
    std::string problems = outcomeMismatch(caught, step.expected.error, step.expected.listIndex, plugin_.module);
    if (!problems.empty())
        problems = "ended: " + problems + "; ";
    // After an exception result still holds its initial 0, so comparing it would add a false
    // complaint.
    if (!caught.raised && step.hasResult && step.result != step.expectedResult)
        problems += "answered " + hex(step.result) + ", expected " + hex(step.expectedResult) + "; ";
    if (!caught.raised && step.afterwards) {
        const std::string afterwards = step.afterwards();
        if (!afterwards.empty())
            problems += afterwards + "; ";
    }
    // Compared after an exception too: what a call wrote before it failed, or should not have
    // written, is part of what the model states.
    for (const auto& [name, region] : step.regions) {
        const std::string difference = regionDifference(*region);
        if (!difference.empty())
            problems += name + " (" + std::to_string(region->bytes()) + " bytes): " + difference + "; ";
    }
    if (!probe_.lockIsFree())
        problems += "the lock is still held afterwards; ";
    if (problems.empty())
        return true;
    ADD_FAILURE() << "seed " << hex(seed) << ", call " << number << " (junk " << (junk_ ? "above" : "none")
                  << "): " << step.call << "\n  " << problems;
    return false;
}

std::string CallSequence::summary() const
{
    std::string text;
    for (int i = 0; i < 17; ++i) {
        const uint64_t* e = endings_[i];
        text += std::string(DrawnExportNames[i]) + " " + std::to_string(e[0] + e[1] + e[2] + e[3]);
        if (e[1] + e[2] + e[3] != 0)
            text += " (range " + std::to_string(e[1]) + ", overflow " + std::to_string(e[2]) + ", list index " +
                    std::to_string(e[3]) + ")";
        // Breaks the line after every fourth export, at i = 3, 7, 11 and 15.
        text += i % 4 == 3 ? "\n  " : "; ";
    }
    return text;
}

// Hands the bitmaps back through the plug-in's own SupImage. The loop goes on after a failure, so
// one bad bitmap does not keep the others alive.
bool CallSequence::returnBitmaps()
{
    bool allDeleted = true;
    for (HBITMAP bitmap : liveBitmaps_) {
        HBITMAP variable = bitmap;
        plugin_.SupImage(&variable);
        allDeleted = allDeleted && variable == nullptr && GetObjectType(bitmap) == 0;
    }
    liveBitmaps_.clear();
    return allDeleted;
}

using RandomCalls = PluginTest;

TEST_F(RandomCalls, EveryCallDoesWhatTheHostIsPromised)
{
    const uint64_t seed = numberFromEnvironment("FEROLINDE_RANDOM_SEED", DefaultSeed);
    const uint64_t calls = numberFromEnvironment("FEROLINDE_RANDOM_CALLS", DefaultCalls);
    std::printf("random calls: seed %s, %llu calls\n", hex(seed).c_str(), static_cast<unsigned long long>(calls));
    // The seed must be out before the first call: if the process dies during the run, buffered
    // text would be lost and the failure could not be repeated.
    std::fflush(stdout);

    {
        // The inner block ends the sequence, and its LockProbe with it, before the lock is checked
        // one last time from outside.
        CallSequence run(plugin, seed);
        uint64_t number = 0;
        // On a mismatch number stays at the failing call, so it is lower than calls and the
        // expectation below fails as well. It equals calls only if each call matched.
        while (number < calls && run.run(seed, number))
            ++number;
        EXPECT_EQ(number, calls) << "stopped at the first mismatch";
        // Also reached after a mismatch, so the bitmaps in the list are given back in a failed run
        // too.
        EXPECT_TRUE(run.returnBitmaps()) << "a bitmap handed out during the run was not deleted";
        std::printf("calls by export (expected failures):\n  %s\n", run.summary().c_str());
    }
    EXPECT_TRUE(pluginLockIsFree(plugin));
}

}  // namespace
