#include "RandomCallSequence.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "kit/CallTexts.h"

namespace {

// Room for any text a component gives: a bigger size is given a buffer of
// this many code units.
constexpr size_t MostTextUnits = 8192;
constexpr size_t HeaderBytes = sizeof(THostArrayHeader);
constexpr size_t RegionCapacity = HeaderBytes + 3 * sizeof(TCompo) + 64;  // three records and their tail
static_assert(RegionCapacity >= MostTextUnits * sizeof(wchar_t) + 16, "the largest text buffer fits a region");
constexpr size_t LiveBitmapLimit = 32;  // above it the host gives handles back first

}  // namespace

CallSequence::CallSequence(RuleContext& context, const TFerolindeExports& e, const WriteModel& model, uint64_t seed)
    : check_(context), e_(e), model_(model), wide_(e), random_(seed)
{
    for (auto& region : regions_)
        region = std::make_unique<HostRegion>(RegionCapacity);
}

uint16_t CallSequence::drawLanguage()
{
    switch (random_.below(4)) {
    case 0:
        return static_cast<uint16_t>(random_.below(64));
    case 1:
        return random_.pick<uint16_t>({0, 9, 12, 1033, 1036, 9000, 32767, 32768, 57000, 65534, 65535});
    default:
        return static_cast<uint16_t>(random_.next());
    }
}

int32_t CallSequence::drawSize()
{
    switch (random_.below(4)) {
    case 0:
        return random_.pick<int32_t>(
            {INT32_MIN, INT32_MIN + 1, -65536, -2, -1, 0, 1, 2, 3, 5000, 65535, INT32_MAX - 1, INT32_MAX});
    case 1:
        return static_cast<int32_t>(random_.below(64));
    case 2:
        return static_cast<int32_t>(random_.below(400));
    default:
        return static_cast<int32_t>(random_.next());
    }
}

int32_t CallSequence::drawMaximum()
{
    switch (random_.below(3)) {
    case 0:
        return drawEdgeMaximum(random_);
    case 1:
        return static_cast<int32_t>(random_.below(300));
    default:
        return static_cast<int32_t>(random_.next());
    }
}

wchar_t* CallSequence::textBuffer(int32_t size)
{
    size_t units = random_.below(4);  // a failing size: a few units that must stay
    if (size >= 1)
        units = std::min<size_t>(MostTextUnits, static_cast<size_t>(size) + random_.pick<size_t>({0, 0, 0, 1, 3}));
    Placed& destination = place("destination", units * sizeof(wchar_t), sizeof(wchar_t), drawPoison(random_));
    if (size >= 1)
        destination.mayWrite.push_back({0, std::min<size_t>(units, static_cast<size_t>(size)) * sizeof(wchar_t)});
    argument("destination", std::to_string(units) + " code units");
    return reinterpret_cast<wchar_t*>(destination.region->object());
}

void CallSequence::poisonRecords(Placed& placed, size_t first, size_t count, size_t bytes, bool parameter)
{
    const bool poisoned = random_.percent(50);
    const int poison = static_cast<int>(random_.below(PoisonCount));
    std::vector<uint8_t> pattern(bytes);
    poisonBytes(pattern.data(), bytes, poison);
    for (size_t i = 0; i < count; ++i) {
        if (poisoned)
            placed.region->preset(first + i * bytes, pattern.data(), bytes);
        placed.records.push_back(
            {first + i * bytes, parameter, count == 1 && first == 0 ? "the record" : "element " + std::to_string(i)});
    }
}

template <typename Element>
Element* const* CallSequence::hostArray(const char* name, uint16_t& index,
                                        std::vector<std::pair<size_t, size_t>>& writable, Placed*& array,
                                        int64_t& count)
{
    const unsigned shape = static_cast<unsigned>(random_.below(20));
    Placed& holder = place("the host's array variable", sizeof(void*), sizeof(void*), 0xEE);
    auto* variable = reinterpret_cast<Element* const*>(holder.region->object());
    array = nullptr;
    if (shape < 2) {
        const void* null = nullptr;
        holder.region->preset(0, &null, sizeof null);
        count = 0;
        index = drawIndex(random_, 0);
        argument(name, "empty, index " + std::to_string(index));
        return variable;
    }
    size_t elements = 1;
    if (shape < 17) {
        elements = 1 + random_.below(3);
        count = static_cast<int64_t>(elements);
    } else {
        count = random_.pick<int64_t>({0, -1, INT64_MIN});  // a count no real host writes, over one element
    }
    array = &place(name, HeaderBytes + elements * sizeof(Element), 8, drawPoison(random_));
    const THostArrayHeader header = makeHostArrayHeader(count, 1, 0xEE);
    array->region->preset(0, &header, sizeof header);
    poisonRecords(*array, HeaderBytes, elements, sizeof(Element), sizeof(Element) == sizeof(TParCompo));
    const uint8_t* first = array->region->object() + HeaderBytes;
    holder.region->preset(0, &first, sizeof first);
    index = drawIndex(random_, count);
    if (index < count)
        writable.push_back({HeaderBytes + index * sizeof(Element), sizeof(Element)});
    argument(name, "count " + std::to_string(count) + ", index " + std::to_string(index));
    return variable;
}

void CallSequence::fixedAnswer(int which)
{
    const int64_t a = static_cast<int64_t>(random_.next()), b = static_cast<int64_t>(random_.next());
    switch (which) {
    case 0:
        call_ = "GetTypOp(";
        invoke_ = [this] { wide_.GetTypOp(); };
        break;
    case 1:
        call_ = "RInCompo(";
        argument("arguments", hex(a) + ", " + hex(b) + ", " + hex(b) + ", " + hex(a));
        invoke_ = [this, a, b] { wide_.RInCompo(a, b, b, a); };
        break;
    case 2:
        call_ = "MemDonDll(";
        invoke_ = [this] { wide_.MemDonDll(); };
        break;
    default: {
        call_ = "CalCompo(";
        const uint64_t first = narrow(random_.next(), 16), last = narrow(drawLanguage(), 16);
        argument("arguments", hex(first) + ", " + hex(a) + ", " + hex(b) + ", " + hex(last));
        invoke_ = [this, first, last, a, b] { wide_.CalCompo(first, a, b, last); };
    }
    }
}

void CallSequence::languageStore(int which)
{
    const uint16_t language = drawLanguage();
    const uint64_t passed = narrow(language, 16);
    const int64_t a = static_cast<int64_t>(random_.next());
    switch (which) {
    case 0: {
        call_ = "ChangeCompo(";
        const uint64_t second = narrow(random_.next(), 16), third = narrow(random_.next(), 16);
        argument("language", shown(passed, language));
        invoke_ = [this, a, second, third, passed] { wide_.ChangeCompo(a, second, third, a, a, a, passed); };
        break;
    }
    case 1: {
        call_ = "CtlValCompo(";
        const uint64_t second = narrow(random_.next(), 32), third = narrow(random_.next(), 32);
        argument("language", shown(passed, language));
        invoke_ = [this, a, second, third, passed] { wide_.CtlValCompo(a, second, third, passed); };
        break;
    }
    default: {
        call_ = "PElectro(";
        const HWND window =
            random_.percent(50) ? nullptr : reinterpret_cast<HWND>(static_cast<uintptr_t>(random_.next()));
        argument("window", hex(reinterpret_cast<uintptr_t>(window)));
        argument("language", shown(passed, language));
        invoke_ = [this, window, a, passed] { wide_.PElectro(window, a, passed, a); };
    }
    }
}

void CallSequence::getCompo()
{
    call_ = "GetCompo(";
    const uint16_t language = drawLanguage();
    const int32_t size = drawSize();
    wchar_t* destination = textBuffer(size);
    const uint64_t passedSize = narrow(static_cast<uint32_t>(size), 32), passedLanguage = narrow(language, 16);
    const uint64_t fourth = narrow(random_.next(), 16);
    argument("size", shown(passedSize, size));
    argument("language", shown(passedLanguage, language));
    argument("fourth", hex(fourth));
    invoke_ = [this, destination, passedSize, passedLanguage, fourth] {
        wide_.GetCompo(destination, passedSize, passedLanguage, fourth);
    };
}

void CallSequence::printCompo()
{
    call_ = "PrintCompo(";
    const uint16_t language = drawLanguage();
    const int32_t lineIndex = random_.pick<int32_t>({INT32_MIN, INT32_MIN + 1, -2, -1, 0, 0, 0, 1, 1, 1, 2, 3, 7, 1000,
                                                     INT32_MAX, static_cast<int32_t>(random_.next())});
    const int32_t size = drawSize();
    wchar_t* destination = textBuffer(size);
    Placed* outputs[3] = {&place("first value", 8, 8, drawPoison(random_)),
                          &place("second value", 8, 8, drawPoison(random_)),
                          &place("end marker", 1, 1, drawPoison(random_))};
    for (Placed* output : outputs)
        output->mayWrite.push_back({0, output->region->bytes()});
    const uint64_t passedSize = narrow(static_cast<uint32_t>(size), 32);
    const uint64_t passedIndex = narrow(static_cast<uint32_t>(lineIndex), 32);
    const uint64_t passedLanguage = narrow(language, 16);
    const int64_t unused = static_cast<int64_t>(random_.next());
    argument("size", shown(passedSize, size));
    argument("line", shown(passedIndex, lineIndex));
    argument("language", shown(passedLanguage, language));
    auto* first = reinterpret_cast<int64_t*>(outputs[0]->region->object());
    auto* second = reinterpret_cast<double*>(outputs[1]->region->object());
    uint8_t* end = outputs[2]->region->object();
    invoke_ = [=, this] {
        wide_.PrintCompo(unused, destination, passedSize, passedIndex, passedLanguage, unused, first, second, end);
    };
}

void CallSequence::identity()
{
    call_ = "Identity(";
    uint8_t* buffers[5];
    uint64_t maxima[5];
    static const char* const Names[5] = {"description", "author", "version", "web site", "file name"};
    for (int i = 0; i < 5; ++i) {
        const int32_t maximum = drawMaximum();
        const size_t writable = 1 + (static_cast<uint32_t>(maximum) & 0xFF);
        // Two draws, one after the other: the order of a call's arguments is the compiler's.
        const size_t beyond = random_.pick<size_t>({0, 0, 0, 1, 4});
        Placed& buffer = place(Names[i], writable + beyond, 1, drawPoison(random_));
        buffer.mayWrite.push_back({0, writable});
        buffers[i] = buffer.region->object();
        maxima[i] = narrow(static_cast<uint32_t>(maximum), 32);
        argument(Names[i], std::to_string(buffer.region->bytes()) + " bytes, maximum " + shown(maxima[i], maximum));
    }
    invoke_ = [=, this] {
        wide_.Identity(buffers[0], maxima[0], buffers[1], maxima[1], buffers[2], maxima[2], buffers[3], maxima[3],
                       buffers[4], maxima[4]);
    };
}

void CallSequence::recordWriter(bool initFlag)
{
    call_ = initFlag ? "InitFlag(" : "PointCompo(";
    Placed& record = place("the record", sizeof(TCompo), 8, drawPoison(random_));
    poisonRecords(record, 0, 1, sizeof(TCompo), false);
    HostRegion* region = record.region;
    const CompoWriter writer = initFlag ? CompoWriter::InitFlag : CompoWriter::PointCompo;
    record.predict = [this, region, writer](bool raised) {
        if (!raised)
            predictCompo(*region, 0, writer);
    };
    argument("record", "of " + std::to_string(sizeof(TCompo)) + " bytes");
    auto* component = reinterpret_cast<TCompo*>(record.region->object());
    if (initFlag)
        invoke_ = [this, component] { wide_.InitFlag(component); };
    else
        invoke_ = [this, component] { wide_.PointCompo(component); };
}

void CallSequence::makeCompo()
{
    call_ = "MakeCompo(";
    uint16_t index = 0;
    int64_t count = 0;
    Placed* array = nullptr;
    std::vector<std::pair<size_t, size_t>> writable;
    TCompo* const* components = hostArray<TCompo>("components", index, writable, array, count);
    if (array != nullptr) {
        HostRegion* region = array->region;
        array->predict = [this, region, writable](bool raised) {
            for (const auto& range : writable)
                if (!raised)
                    predictCompo(*region, range.first, CompoWriter::MakeCompo);
        };
    }
    const uint16_t language = drawLanguage();
    const uint64_t passedIndex = narrow(index, 16), passedLanguage = narrow(language, 16);
    const int64_t unused = static_cast<int64_t>(random_.next());
    argument("passed index", shown(passedIndex, index));
    argument("language", shown(passedLanguage, language));
    invoke_ = [=, this] { wide_.MakeCompo(unused, passedIndex, components, unused, unused, unused, passedLanguage); };
}

void CallSequence::initParCompo()
{
    call_ = "InitParCompo(";
    uint16_t index = 0, parameterIndexValue = 0;
    int64_t componentCount = 0, parameterCount = 0;
    Placed* componentArray = nullptr;
    Placed* parameterArray = nullptr;
    std::vector<std::pair<size_t, size_t>> componentWritable, parameterWritable;
    TCompo* const* components =
        hostArray<TCompo>("components", index, componentWritable, componentArray, componentCount);
    TParCompo* const* parameters =
        hostArray<TParCompo>("parameters", parameterIndexValue, parameterWritable, parameterArray, parameterCount);

    const uint16_t counterValue = random_.percent(25) ? random_.pick<uint16_t>({65533, 65534, 65535, 65535})
                                                      : static_cast<uint16_t>(random_.next());
    Placed& parameterIndex = place("the parameter index", 2, 2, 0xEE);
    parameterIndex.region->preset(0, &parameterIndexValue, 2);
    Placed& counter = place("the counter", 2, 2, 0xEE);
    counter.region->preset(0, &counterValue, 2);
    argument("counter", std::to_string(counterValue));
    // The component and the counter are written before the checks that
    // follow them: they change when the call fails there too. The parameter
    // record only when the call returns.
    const bool componentReached = !componentWritable.empty();
    const uint16_t counterAfter = static_cast<uint16_t>(counterValue + 1);
    HostRegion* counterRegion = counter.region;
    HostRegion* componentRegion = componentArray == nullptr ? nullptr : componentArray->region;
    HostRegion* parameterRegion = parameterArray == nullptr ? nullptr : parameterArray->region;
    counter.predict = [=](bool) {
        if (componentReached)
            std::memcpy(counterRegion->expected(), &counterAfter, sizeof counterAfter);
    };
    if (componentRegion != nullptr)
        componentArray->predict = [=, this](bool) {
            for (const auto& range : componentWritable)
                predictCompo(*componentRegion, range.first, CompoWriter::InitParCompo);
        };
    if (parameterRegion != nullptr)
        parameterArray->predict = [=, this](bool raised) {
            if (raised || !componentReached)
                return;
            for (const auto& range : parameterWritable) {
                const std::vector<uint8_t> after =
                    model_.parameterAfter(parameterRegion->expected() + range.first, index, counterAfter);
                std::memcpy(parameterRegion->expected() + range.first, after.data(), after.size());
            }
        };

    double* values = nullptr;
    if (random_.percent(70)) {
        const size_t elements = random_.pick<size_t>({0, 1, 10});
        Placed& array = place("the Double array", HeaderBytes + elements * sizeof(double), 8, drawPoison(random_));
        // Any count but the largest, whose raise wraps: records.counter-and-references judges it.
        const int32_t references = random_.pick<int32_t>({-1, -2, 0, 1, 1, 2, 1000, INT32_MAX - 1});
        const THostArrayHeader header = makeHostArrayHeader(static_cast<int64_t>(elements), references, 0xEE);
        array.region->preset(0, &header, sizeof header);
        values = reinterpret_cast<double*>(array.region->object() + HeaderBytes);
        argument("Double array", "reference count " + std::to_string(header.referenceCount));
    } else {
        argument("Double array", "null");
    }
    const uint64_t passedIndex = narrow(index, 16);
    const int64_t unused = static_cast<int64_t>(random_.next());
    const auto* parameterIndexAddress = reinterpret_cast<const uint16_t*>(parameterIndex.region->object());
    auto* counterAddress = reinterpret_cast<uint16_t*>(counter.region->object());
    invoke_ = [=, this] {
        wide_.InitParCompo(unused, passedIndex, parameterIndexAddress, components, parameters, unused, counterAddress,
                           unused, unused, values);
    };
}

void CallSequence::bitmap(bool donne)
{
    Placed& handle = place("the bitmap variable", sizeof(HBITMAP), 8, drawPoison(random_));
    handle.mayWrite.push_back({0, sizeof(HBITMAP)});
    auto* handleAddress = reinterpret_cast<HBITMAP*>(handle.region->object());
    afterwards_ = [this, handleAddress] {
        if (live_.size() < 4 * LiveBitmapLimit && GetObjectType(*handleAddress) == OBJ_BITMAP)
            live_.push_back(*handleAddress);
    };
    if (!donne) {
        call_ = "ImagCompo(";
        const uint64_t first = narrow(random_.next(), 32), third = narrow(random_.next(), 16);
        argument("first", hex(first));
        argument("third", hex(third));
        invoke_ = [=, this] { wide_.ImagCompo(first, handleAddress, third); };
        return;
    }
    call_ = "DonneCompo(";
    Placed& record = place("the record", sizeof(TCompo), 8, drawPoison(random_));
    poisonRecords(record, 0, 1, sizeof(TCompo), false);
    const uint8_t writeGeometry = drawBooleanByte(random_);
    HostRegion* region = record.region;
    record.predict = [this, region, writeGeometry](bool raised) {
        if (!raised && writeGeometry != 0)
            predictCompo(*region, 0, CompoWriter::DonneGeometry);
    };
    const uint64_t passed = narrow(writeGeometry, 8);
    argument("write geometry", shown(passed, writeGeometry));
    auto* component = reinterpret_cast<TCompo*>(record.region->object());
    invoke_ = [=, this] { wide_.DonneCompo(handleAddress, component, passed); };
}

void CallSequence::supImage()
{
    call_ = "SupImage(";
    HBITMAP bitmap = nullptr;
    if (!live_.empty() && random_.percent(80)) {
        const size_t which = random_.below(live_.size());
        bitmap = live_[which];
        live_.erase(live_.begin() + static_cast<long>(which));
    }
    Placed& handle = place("the bitmap variable", sizeof(HBITMAP), 8, drawPoison(random_));
    handle.region->preset(0, &bitmap, sizeof bitmap);
    handle.mayWrite.push_back({0, sizeof(HBITMAP)});
    argument("handle", bitmap == nullptr ? "null" : "a bitmap the component handed out");
    auto* handleAddress = reinterpret_cast<HBITMAP*>(handle.region->object());
    invoke_ = [this, handleAddress] { wide_.SupImage(handleAddress); };
}

void CallSequence::returnBitmaps()
{
    for (HBITMAP& bitmap : live_)
        check_.call(supImageCall("a bitmap handed out during the random calls"), [&] { e_.SupImage(&bitmap); });
    live_.clear();
}

// "at byte 3: 0x41, it held 0xAB", for a byte of a placed object that
// differs from its image.
static std::string changeText(const Placed& placed, long offset)
{
    const long size = static_cast<long>(placed.region->bytes());
    const std::string where = offset < 0       ? std::to_string(-offset) + " bytes before it"
                              : offset >= size ? std::to_string(offset - size + 1) + " bytes after it"
                                               : "at byte " + std::to_string(offset);
    return placed.name + " (" + std::to_string(size) + " bytes) changed " + where + ": " +
           hex(placed.region->object()[offset], 2) + ", it held " + hex(placed.region->expected()[offset], 2);
}

bool CallSequence::unchangedSinceJudged(int number)
{
    for (const Placed& each : placed_) {
        long offset = 0;
        if (!each.region->firstDifference(offset))
            continue;
        check_.fail("call " + std::to_string(number - 1) + ": " + call_,
                    "after it returned and before call " + std::to_string(number) + ", while no call ran, " +
                        changeText(each, offset),
                    "nothing changes once the call has returned: the component keeps no pointer to host memory");
        return false;
    }
    return true;
}

bool CallSequence::run(int number)
{
    if (!unchangedSinceJudged(number))
        return false;
    used_ = 0;
    placed_.clear();
    placed_.reserve(8);
    invoke_ = nullptr;
    afterwards_ = nullptr;
    junk_ = random_.percent(50);
    const int which = live_.size() >= LiveBitmapLimit ? 16 : static_cast<int>(random_.below(17));
    switch (which) {
    case 0:
    case 1:
    case 2:
    case 3:
        fixedAnswer(which);
        break;
    case 4:
    case 5:
    case 6:
        languageStore(which - 4);
        break;
    case 7:
        getCompo();
        break;
    case 8:
        printCompo();
        break;
    case 9:
        identity();
        break;
    case 10:
    case 11:
        recordWriter(which == 11);
        break;
    case 12:
        makeCompo();
        break;
    case 13:
        initParCompo();
        break;
    case 14:
    case 15:
        bitmap(which == 15);
        break;
    default:
        supImage();
    }
    call_ += ")";

    const CallOutcome outcome = check_.call(call_, invoke_);
    if (outcome.raised() && !outcome.isPluginError()) {
        check_.fail("call " + std::to_string(number) + ": " + call_, outcome.describe(),
                    "it returns, or raises the component's error");
        return false;
    }
    ++(outcome.raised() ? raised_ : returned_);
    if (!outcome.raised() && afterwards_)
        afterwards_();
    for (Placed& each : placed_) {
        for (const auto& [offset, bytes] : outcome.raised() ? each.mayWriteFailing : each.mayWrite)
            each.region->accept(offset, bytes);
        if (each.predict)
            each.predict(outcome.raised());
        long offset = 0;
        if (!each.region->firstDifference(offset))
            continue;
        size_t writable = 0;
        for (const auto& range : outcome.raised() ? each.mayWriteFailing : each.mayWrite)
            writable += range.second;
        std::string change = changeText(each, offset);
        for (const PlacedRecord& record : each.records) {
            const size_t bytes = record.parameter ? sizeof(TParCompo) : sizeof(TCompo);
            if (offset < static_cast<long>(record.offset) || offset >= static_cast<long>(record.offset + bytes))
                continue;
            const uint8_t* expected = each.region->expected() + record.offset;
            const std::vector<uint8_t> image(expected, expected + bytes);
            const uint8_t* actual = each.region->object() + record.offset;
            change = each.name + ": " +
                     (record.parameter ? WriteModel::parameterDifference(actual, image, record.where)
                                       : WriteModel::compoDifference(actual, image, record.where));
        }
        check_.fail("call " + std::to_string(number) + ": " + call_,
                    std::string(outcome.raised() ? "it raised, and " : "it returned, and ") + change,
                    !each.records.empty()
                        ? "this call writes only the fields of " + each.name +
                              " its contract gives it, with the component's own values (the write model), every "
                              "host byte left as it was"
                    : writable == 0 ? "this call writes nothing into " + each.name
                                    : "this call writes only the " + std::to_string(writable) + " bytes of " +
                                          each.name + " its contract gives it");
        return false;
    }
    return true;
}
