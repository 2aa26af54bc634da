// The buffers family: text buffers and short-string buffers at every size,
// each ending at a fence page and with canary bytes before it, judged
// against the component's own answer in a large buffer.
#include <array>
#include <climits>
#include <cstring>
#include <memory>

#include "RuleContext.h"
#include "HostBuffers.h"
#include "RuleFamily.h"
#include "kit/Answers.h"
#include "kit/CallTexts.h"
#include "kit/Errors.h"
#include "kit/WatchedMemory.h"

namespace {

// Canary bytes in front of each buffer: a write before it shows there.
constexpr size_t CanaryBytes = 8;
constexpr uint8_t Untouched = 0xCC;

// PrintCompo's outputs besides the text, the same for every call.
struct LineOutputs {
    FencedBuffer first{8}, second{8}, end{1};
};

// One export that writes a text buffer, with its other arguments fixed:
// GetCompo in a language (line -1), or PrintCompo for a line in a language.
struct TextWriter {
    int32_t line;
    uint16_t language;
    const LineOutputs* outputs;

    std::string describe(int32_t size) const
    {
        return line < 0 ? getCompoCall({.buffer = size, .size = size, .language = language})
                        : printCompoCall({.buffer = size, .size = size, .line = line, .language = language});
    }

    CallOutcome call(RuleContext& context, wchar_t* destination, int32_t size) const
    {
        const TFerolindeExports& e = context.plugin();
        if (line < 0)
            return context.call(describe(size), [&] { e.GetCompo(destination, size, language, 0); });
        return context.call(describe(size), [&] {
            e.PrintCompo(0, destination, size, line, language, 0, outputs->first.as<int64_t>(),
                         outputs->second.as<double>(), outputs->end.as<uint8_t>());
        });
    }
};

// Up to this level the sizes are swept in English and one other language:
// a cut is made by the same code in every language.
constexpr int OneOtherLanguageLevel = 2;

// GetCompo's title and every PrintCompo line, in English and in each
// language with a title of its own.
std::vector<TextWriter> textWriters(RuleContext& context, const LineOutputs& outputs)
{
    std::vector<uint16_t> languages = {EnglishLanguage};
    for (const auto& own : languagesWithOwnTitles(context, context.level() <= OneOtherLanguageLevel ? 1 : 127))
        languages.push_back(own.first);
    std::vector<TextWriter> writers;
    for (uint16_t language : languages) {
        writers.push_back({-1, language, &outputs});
        const int32_t lines = printLineCount(context, 1000, language);
        for (int32_t line = 0; line < lines; ++line)
            writers.push_back({line, language, &outputs});
    }
    return writers;
}

// The component's own answer in a large buffer.
bool learnAnswer(RuleContext& context, const TextWriter& writer, std::wstring& answer)
{
    FencedBuffer large(LargeTextUnits * sizeof(wchar_t), Untouched);
    const CallOutcome outcome = writer.call(context, large.as<wchar_t>(), LargeTextUnits);
    answer = textBeforeZero(large.as<wchar_t>(), LargeTextUnits);
    if (outcome.raised() || answer.size() == static_cast<size_t>(LargeTextUnits)) {
        context.fail(writer.describe(LargeTextUnits), outcome.raised() ? outcome.describe() : "no zero in the buffer",
                     "a text and a zero, the answer the smaller buffers are judged by");
        return false;
    }
    return true;
}

// A text buffer placed in a HostRegion, with the canaries in front of it.
constexpr size_t TextCanaryBytes = HostRegion::FrontCanaryBytes;

// The canaries and the buffer as they must be after a call that wrote
// `text` and a zero.
std::vector<uint8_t> imageWith(const std::wstring& text, int32_t size)
{
    std::vector<uint8_t> image(TextCanaryBytes + size * sizeof(wchar_t), Untouched);
    std::memcpy(image.data() + TextCanaryBytes, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return image;
}

std::string unitsAndZero(const std::wstring& text)
{
    return shortQuoted(text) + " (" + std::to_string(text.size()) + (text.size() == 1 ? " code unit" : " code units") +
           ") and a zero";
}

// What a call wrote that matched neither image: its text and zero when
// nothing else changed, else its first wrong byte.
std::string whatWasWritten(const uint8_t* window, int32_t size, const std::vector<uint8_t>& wanted)
{
    const auto* units = reinterpret_cast<const wchar_t*>(window + TextCanaryBytes);
    const std::wstring text = textBeforeZero(units, size);
    if (text.size() < static_cast<size_t>(size) &&
        firstDifference(window, imageWith(text, size), TextCanaryBytes).empty())
        return "wrote " + unitsAndZero(text);
    return firstDifference(window, wanted, TextCanaryBytes);
}

}  // namespace

static void checkTextBufferSizes(RuleContext& context)
{
    if (!context.require({"GetCompo", "PrintCompo"}))
        return;
    HostRegion region(LargeTextUnits * sizeof(wchar_t));
    const LineOutputs outputs;
    for (const TextWriter& writer : textWriters(context, outputs)) {
        std::wstring answer;
        if (!learnAnswer(context, writer, answer))
            continue;
        for (int32_t size = 1; size <= static_cast<int32_t>(answer.size()) + 2; ++size) {
            // The buffer ends at the fence.
            uint8_t* buffer = region.place(size * sizeof(wchar_t), 0, Untouched);
            const uint8_t* window = buffer - TextCanaryBytes;
            const CallOutcome outcome = writer.call(context, reinterpret_cast<wchar_t*>(buffer), size);

            // At most size - 1 code units of the answer, then a zero, then
            // the host's bytes as they were; a cut that would leave the
            // high half of a surrogate pair alone may stop before it.
            const std::wstring cut = answer.substr(0, static_cast<size_t>(size) - 1);
            const bool splitsPair = size >= 2 && cut.size() == static_cast<size_t>(size) - 1 &&
                                    cut.size() < answer.size() && IS_HIGH_SURROGATE(cut.back());
            std::string wanted = unitsAndZero(cut) + ", nothing else";
            if (splitsPair)
                wanted += "; or " + unitsAndZero(cut.substr(0, cut.size() - 1)) +
                          ", stopping before the surrogate pair the cut would split";
            if (outcome.raised()) {
                context.fail(writer.describe(size), outcome.describe(), wanted);
                break;
            }
            const std::vector<uint8_t> image = imageWith(cut, size);
            auto holds = [&](const std::vector<uint8_t>& wantedImage) {
                return firstDifference(window, wantedImage, TextCanaryBytes).empty();
            };
            if (holds(image) || (splitsPair && holds(imageWith(cut.substr(0, cut.size() - 1), size))))
                continue;
            context.fail(writer.describe(size), whatWasWritten(window, size, image), wanted);
            break;  // the next sizes of this call would say the same
        }
    }
}

constexpr Rule TextSizesRule = {
    .id = "buffers.text-sizes",
    .level = MUST,
    .contract = "Ferolinde.h: A text buffer (destination, size) receives at most size - 1 UTF-16 code units and a zero",
    .summary =
        "GetCompo's title and every PrintCompo line, in English and each language with a title of its own, at every "
        "size from 1 to the answer's length + 2: the answer cut at size - 1 (or before a surrogate pair it would "
        "split) and a zero, nothing past them",
    .run = checkTextBufferSizes,
    .scales = true,
    .levels =
        "languages swept: English and one other at levels 1 and 2, every language with a title of its own "
        "from level 3",
    .does =
        "Asks GetCompo's title and every PrintCompo line, in English and in every language with a "
        "title of its own, at each size from 1 to the answer's length + 2, into fenced host memory "
        "filled with 0xCC.",
    .failure =
        "FAILED naming the call with its size and language, what was written (or which byte past the "
        "answer changed), and the expected cut text and zero; a write past the buffer is FAILED at "
        "the fence.",
    .fixes =
        "Copying size units instead of size - 1, forgetting the zero, splitting a surrogate pair, or "
        "writing the zero past the cut: copy at most size - 1 units, never half a pair, then one "
        "zero.",
};

static void checkWholeSurrogatePairs(RuleContext& context)
{
    if (!context.require({"GetCompo", "PrintCompo"}))
        return;
    HostRegion region(LargeTextUnits * sizeof(wchar_t));
    const LineOutputs outputs;
    int pairs = 0;
    for (const TextWriter& writer : textWriters(context, outputs)) {
        std::wstring answer;
        if (!learnAnswer(context, writer, answer))
            continue;
        // The sizes whose cut would end between the halves of a pair.
        for (size_t at = 0; at + 1 < answer.size(); ++at) {
            if (!IS_HIGH_SURROGATE(answer[at]) || !IS_LOW_SURROGATE(answer[at + 1]))
                continue;
            ++pairs;
            // Canaries behind the buffer, not the fence: any other fault of
            // the cut is buffers.text-sizes' to judge.
            const auto size = static_cast<int32_t>(at + 2);
            uint8_t* buffer = region.place(size * sizeof(wchar_t), CanaryBytes, Untouched);
            const CallOutcome outcome = writer.call(context, reinterpret_cast<wchar_t*>(buffer), size);
            const uint8_t* window = buffer - TextCanaryBytes;
            const std::vector<uint8_t> halfPair = imageWith(answer.substr(0, at + 1), size);
            if (outcome.raised() || !firstDifference(window, halfPair, TextCanaryBytes).empty())
                continue;
            context.fail(writer.describe(size),
                         "wrote " + unitsAndZero(answer.substr(0, at + 1)) +
                             ", the high half of a surrogate pair alone before the zero",
                         unitsAndZero(answer.substr(0, at)) + ": the text stops before the pair it cannot hold whole");
            break;
        }
    }
    if (pairs == 0)
        context.note("no title or line holds a surrogate pair: nothing to cut");
}

constexpr Rule TextWholePairsRule = {
    .id = "buffers.text-whole-pairs",
    .level = SHOULD,
    .contract =
        "Ferolinde.h: receives at most size - 1 UTF-16 code units and a zero (robustness: where the cut would "
        "split a surrogate pair)",
    .summary =
        "a title or line cut where a surrogate pair would be split stops before the pair (a lone high half is "
        "allowed by the contract, but shows as a broken character)",
    .run = checkWholeSurrogatePairs,
    .scales = true,
    .levels =
        "languages swept: English and one other at levels 1 and 2, every language with a title of its own "
        "from level 3",
    .does =
        "Asks GetCompo's title and every PrintCompo line in the languages of buffers.text-sizes, and for each "
        "surrogate pair in an answer, calls again with the size whose cut ends between its halves.",
    .failure =
        "WARNING naming the call with its size and language, and the lone high half written before the zero "
        "(any other wrong cut is buffers.text-sizes' to judge).",
    .fixes =
        "Copying size - 1 code units without looking at the last: when it is the high half of a pair, stop "
        "before it.",
};

static void checkTextSizeBelowOne(RuleContext& context)
{
    if (!context.require({"GetCompo", "PrintCompo"}))
        return;
    struct Size {
        int32_t size;
        uint32_t kind;
    } const sizes[] = {
        {0, PluginErrorRangeCheck},
        {-1, PluginErrorRangeCheck},
        {INT32_MIN + 1, PluginErrorRangeCheck},
        {INT32_MIN, PluginErrorIntegerOverflow},  // size - 1 overflows
    };
    constexpr int32_t Units = 64;
    const TFerolindeExports& e = context.plugin();
    for (const Size& row : sizes) {
        // GetCompo (line -1 here), and PrintCompo for each line it delivers.
        for (int32_t line : {-1, 0, 1}) {
            FencedBuffer buffer(Units * sizeof(wchar_t), Untouched);
            FencedBuffer first(8, 0xAB), second(8, 0xAB), end(1, 0xAB);
            const std::string call = line < 0 ? getCompoCall({.buffer = Units, .size = row.size})
                                              : printCompoCall({.buffer = Units, .size = row.size, .line = line});
            const CallOutcome outcome = context.call(call, [&] {
                if (line < 0)
                    e.GetCompo(buffer.as<wchar_t>(), row.size, EnglishLanguage, 0);
                else
                    e.PrintCompo(0, buffer.as<wchar_t>(), row.size, line, EnglishLanguage, 0, first.as<int64_t>(),
                                 second.as<double>(), end.as<uint8_t>());
            });
            const std::string wanted = errorName(row.kind) + ", nothing written";
            const std::string mismatch = errorMismatch(outcome, row.kind);
            if (!mismatch.empty()) {
                context.fail(call, mismatch, wanted);
                continue;
            }
            const std::string changed = firstChangedBuffer({{"destination", buffer, Untouched},
                                                            {"first value", first, 0xAB},
                                                            {"second value", second, 0xAB},
                                                            {"end marker", end, 0xAB}});
            if (!changed.empty())
                context.fail(call, "raised as it should, but " + changed, wanted);
        }
    }
}

constexpr Rule TextSizeBelowOneRule = {
    .id = "buffers.text-size-below-one",
    .level = MUST,
    .contract = "Ferolinde.h: a size below 1 fails (range check; the smallest int32, ... an integer overflow)",
    .summary = "sizes 0, -1 and INT32_MIN raise the text buffer's error and write nothing",
    .run = checkTextSizeBelowOne,
    .does = "Calls GetCompo and PrintCompo with sizes 0, -1 and INT32_MIN into fenced memory.",
    .failure = "FAILED naming the call, what it raised (or that it returned) and which byte it wrote.",
    .fixes =
        "A size check after the copy, or size - 1 computed in 32 bits (INT32_MIN - 1 overflows): "
        "check size >= 1 first and raise the range-check error (integer overflow for INT32_MIN) "
        "before writing.",
};

static void checkShortStrings(RuleContext& context)
{
    if (!context.require({"Identity"}))
        return;
    const IdentityAnswer full = askIdentity(context);
    if (full.outcome.raised())
        return context.fail(full.call, full.outcome.describe(), "the five identity strings");
    // Only the low 8 bits of each maximum count: 256 and INT32_MIN are 0,
    // 0x103 is 3, -1 is 255. Each buffer gets another maximum in each
    // round, so a maximum taken from the wrong argument shows too.
    const int32_t maxima[] = {0, 1, 3, 255, 256, 0x103, -1, INT32_MIN, 0x7FFFFF13};
    constexpr size_t MaximumCount = sizeof maxima / sizeof maxima[0];
    const TFerolindeExports& e = context.plugin();
    for (size_t round = 0; round < MaximumCount; ++round) {
        int32_t maximum[IdentityStringCount];
        std::unique_ptr<FencedBuffer> buffers[IdentityStringCount];
        std::vector<uint8_t> expected[IdentityStringCount];
        std::array<std::string, IdentityStringCount> shown;
        for (int i = 0; i < IdentityStringCount; ++i) {
            maximum[i] = maxima[(round + i) % MaximumCount];
            const size_t length = std::min<size_t>(full.strings[i].size(), static_cast<uint8_t>(maximum[i]));
            // The length byte and the bytes it announces, then the fence.
            buffers[i] = std::make_unique<FencedBuffer>(CanaryBytes + 1 + length, Untouched);
            expected[i].assign(CanaryBytes, Untouched);
            expected[i].push_back(static_cast<uint8_t>(length));
            expected[i].insert(expected[i].end(), full.strings[i].begin(), full.strings[i].begin() + length);
            shown[i] = std::string(IdentityStringNames[i]) + " buffer of " + std::to_string(1 + length) +
                       (length == 0 ? " byte" : " bytes") + ", maximum " + hex(static_cast<uint32_t>(maximum[i]));
        }
        const std::string call = identityCallOfEach(shown);
        auto at = [&](int i) { return buffers[i]->data() + CanaryBytes; };
        const CallOutcome outcome = context.call(call, [&] {
            e.Identity(at(0), maximum[0], at(1), maximum[1], at(2), maximum[2], at(3), maximum[3], at(4), maximum[4]);
        });
        if (outcome.raised()) {
            context.fail(call, outcome.describe(), "the five strings, each cut at the low 8 bits of its maximum");
            continue;
        }
        for (int i = 0; i < IdentityStringCount; ++i) {
            const std::string difference = firstDifference(buffers[i]->data(), expected[i], CanaryBytes);
            if (!difference.empty())
                context.fail(call, std::string("the ") + IdentityStringNames[i] + " buffer's " + difference,
                             "length byte " + std::to_string(expected[i][CanaryBytes]) +
                                 " and that many bytes of the string, as maximum 255 gives it, nothing else");
        }
    }
}

constexpr Rule ShortStringsRule = {
    .id = "buffers.short-strings",
    .level = MUST,
    .contract = "Ferolinde.h: each cut at the low 8 bits of its maximum, no byte after it",
    .summary = "Identity uses only the low 8 bits of each maximum and writes nothing past length byte + text",
    .run = checkShortStrings,
    .does =
        "Calls Identity with maxima whose upper bits are set and with small maxima, into fenced "
        "buffers.",
    .failure = "FAILED naming the string, its maximum and the byte written past the length byte and text.",
    .fixes =
        "Using the whole maximum instead of its low 8 bits, or writing a zero after the text: cut at "
        "(maximum & 0xFF) and write only the length byte and that many bytes.",
};

namespace {

const Rule Rows[] = {
    TextSizesRule,
    TextWholePairsRule,
    TextSizeBelowOneRule,
    ShortStringsRule,
};

}  // namespace

const RuleFamily BufferRules = {std::begin(Rows), std::end(Rows)};
