// The buffers family: text buffers and short-string buffers at every size,
// each ending at a fence page and with canary bytes before it, judged
// against the component's own answer in a large buffer.
#include <climits>
#include <cstring>
#include <functional>
#include <memory>

#include "Check.h"
#include "HostBuffers.h"
#include "HostCalls.h"
#include "Rules.h"

namespace {

// Canary bytes in front of each buffer: a write before it shows there.
constexpr size_t CanaryBytes = 8;
constexpr uint8_t Untouched = 0xCC;

// One export that writes a text buffer, with the arguments besides the
// buffer fixed: GetCompo in a language, or PrintCompo for a line.
struct TextWriter {
    std::function<std::string(int32_t size)> describe;
    std::function<CallOutcome(Check&, wchar_t* destination, int32_t size, const std::string& call)> call;
};

std::vector<TextWriter> textWriters(Check& check)
{
    std::vector<TextWriter> writers;
    auto getCompo = [&](uint16_t language) {
        const std::string in = "language " + std::to_string(language);
        writers.push_back({[in](int32_t size) {
                               return "GetCompo(buffer of " + std::to_string(size) + ", size " + std::to_string(size) +
                                      ", " + in + ", 0)";
                           },
                           [language](Check& check, wchar_t* destination, int32_t size, const std::string& call) {
                               const TFerolindeExports& e = check.plugin();
                               return check.call(call, [&] { e.GetCompo(destination, size, language, 0); });
                           }});
    };
    if (check.plugin().GetCompo != nullptr) {
        getCompo(EnglishLanguage);
        const auto own = languagesWithOwnTitles(check, 1);
        if (!own.empty())
            getCompo(own.front().first);
    }
    if (check.plugin().PrintCompo != nullptr) {
        for (int32_t line : {0, 1}) {
            const std::string at = "line " + std::to_string(line) + ", language 9";
            writers.push_back({[at](int32_t size) {
                                   return "PrintCompo(0, buffer of " + std::to_string(size) + ", size " +
                                          std::to_string(size) + ", " + at + ", 0, ...)";
                               },
                               [line](Check& check, wchar_t* destination, int32_t size, const std::string& call) {
                                   const TFerolindeExports& e = check.plugin();
                                   FencedBuffer first(8), second(8), end(1);
                                   return check.call(call, [&] {
                                       e.PrintCompo(0, destination, size, line, EnglishLanguage, 0, first.as<int64_t>(),
                                                    second.as<double>(), end.as<uint8_t>());
                                   });
                               }});
        }
    }
    return writers;
}

// The component's own answer in a large buffer.
bool learnAnswer(Check& check, const TextWriter& writer, std::wstring& answer)
{
    FencedBuffer large(LargeTextUnits * sizeof(wchar_t), Untouched);
    const std::string call = writer.describe(LargeTextUnits);
    const CallOutcome outcome = writer.call(check, large.as<wchar_t>(), LargeTextUnits, call);
    answer = textBeforeZero(large.as<wchar_t>(), LargeTextUnits);
    if (outcome.raised() || answer.size() == static_cast<size_t>(LargeTextUnits)) {
        check.fail(call, outcome.raised() ? outcome.describe() : "no zero in the buffer",
                   "a text and a zero, the answer the smaller buffers are judged by");
        return false;
    }
    return true;
}

}  // namespace

void checkTextBufferSizes(Check& check)
{
    if (!check.require({"GetCompo", "PrintCompo"}))
        return;
    for (const TextWriter& writer : textWriters(check)) {
        std::wstring answer;
        if (!learnAnswer(check, writer, answer))
            continue;
        for (int32_t size = 1; size <= static_cast<int32_t>(answer.size()) + 2; ++size) {
            FencedBuffer memory(CanaryBytes + size * sizeof(wchar_t), Untouched);
            const std::string call = writer.describe(size);
            const CallOutcome outcome =
                writer.call(check, reinterpret_cast<wchar_t*>(memory.data() + CanaryBytes), size, call);

            // At most size - 1 code units of the answer, then a zero, then
            // the host's bytes as they were.
            std::wstring shown = answer.substr(0, static_cast<size_t>(size) - 1);
            shown.push_back(L'\0');
            std::vector<uint8_t> expected(memory.size(), Untouched);
            std::memcpy(expected.data() + CanaryBytes, shown.data(), shown.size() * sizeof(wchar_t));
            const std::string wanted = shortQuoted(shown.substr(0, shown.size() - 1)) + " (" +
                                       std::to_string(shown.size() - 1) + " code units) and a zero, nothing else";
            if (outcome.raised()) {
                check.fail(call, outcome.describe(), wanted);
                break;
            }
            const std::string difference = firstDifference(memory.data(), expected, CanaryBytes);
            if (!difference.empty()) {
                check.fail(call, difference, wanted);
                break;  // the next sizes of this export would say the same
            }
        }
    }
}

void checkTextSizeBelowOne(Check& check)
{
    if (!check.require({"GetCompo", "PrintCompo"}))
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
    const TFerolindeExports& e = check.plugin();
    for (const Size& row : sizes) {
        const std::string size = std::to_string(row.size);
        // GetCompo (line -1 here), and PrintCompo for each line it delivers.
        for (int32_t line : {-1, 0, 1}) {
            FencedBuffer buffer(Units * sizeof(wchar_t), Untouched);
            FencedBuffer first(8, 0xAB), second(8, 0xAB), end(1, 0xAB);
            const std::string call = line < 0 ? "GetCompo(buffer of 64, size " + size + ", language 9, 0)"
                                              : "PrintCompo(0, buffer of 64, size " + size + ", line " +
                                                    std::to_string(line) + ", language 9, 0, ...)";
            const CallOutcome outcome = check.call(call, [&] {
                if (line < 0)
                    e.GetCompo(buffer.as<wchar_t>(), row.size, EnglishLanguage, 0);
                else
                    e.PrintCompo(0, buffer.as<wchar_t>(), row.size, line, EnglishLanguage, 0, first.as<int64_t>(),
                                 second.as<double>(), end.as<uint8_t>());
            });
            const std::string wanted = errorName(row.kind) + ", nothing written";
            const std::string mismatch = errorMismatch(outcome, row.kind);
            if (!mismatch.empty()) {
                check.fail(call, mismatch, wanted);
                continue;
            }
            const std::string changed = firstChangedBuffer({{"destination", buffer, Untouched},
                                                            {"first value", first, 0xAB},
                                                            {"second value", second, 0xAB},
                                                            {"end marker", end, 0xAB}});
            if (!changed.empty())
                check.fail(call, "raised as it should, but " + changed, wanted);
        }
    }
}

void checkShortStrings(Check& check)
{
    if (!check.require({"Identity"}))
        return;
    const IdentityAnswer full = askIdentity(check);
    if (full.outcome.raised())
        return check.fail(full.call, full.outcome.describe(), "the five identity strings");
    // Only the low 8 bits of each maximum count: 256 and INT32_MIN are 0,
    // 0x103 is 3, -1 is 255. Each buffer gets another maximum in each
    // round, so a maximum taken from the wrong argument shows too.
    const int32_t maxima[] = {0, 1, 3, 255, 256, 0x103, -1, INT32_MIN, 0x7FFFFF13};
    constexpr size_t MaximumCount = sizeof maxima / sizeof maxima[0];
    const TFerolindeExports& e = check.plugin();
    for (size_t round = 0; round < MaximumCount; ++round) {
        int32_t maximum[IdentityStringCount];
        std::unique_ptr<FencedBuffer> buffers[IdentityStringCount];
        std::vector<uint8_t> expected[IdentityStringCount];
        std::string call = "Identity(";
        for (int i = 0; i < IdentityStringCount; ++i) {
            maximum[i] = maxima[(round + i) % MaximumCount];
            const size_t length = std::min<size_t>(full.strings[i].size(), static_cast<uint8_t>(maximum[i]));
            // The length byte and the bytes it announces, then the fence.
            buffers[i] = std::make_unique<FencedBuffer>(CanaryBytes + 1 + length, Untouched);
            expected[i].assign(CanaryBytes, Untouched);
            expected[i].push_back(static_cast<uint8_t>(length));
            expected[i].insert(expected[i].end(), full.strings[i].begin(), full.strings[i].begin() + length);
            call += std::string(i == 0 ? "" : ", ") + IdentityStringNames[i] + " buffer of " +
                    std::to_string(1 + length) + (length == 0 ? " byte" : " bytes") + ", maximum " +
                    hex(static_cast<uint32_t>(maximum[i]));
        }
        call += ")";
        auto at = [&](int i) { return buffers[i]->data() + CanaryBytes; };
        const CallOutcome outcome = check.call(call, [&] {
            e.Identity(at(0), maximum[0], at(1), maximum[1], at(2), maximum[2], at(3), maximum[3], at(4), maximum[4]);
        });
        if (outcome.raised()) {
            check.fail(call, outcome.describe(), "the five strings, each cut at the low 8 bits of its maximum");
            continue;
        }
        for (int i = 0; i < IdentityStringCount; ++i) {
            const std::string difference = firstDifference(buffers[i]->data(), expected[i], CanaryBytes);
            if (!difference.empty())
                check.fail(call, std::string("the ") + IdentityStringNames[i] + " buffer's " + difference,
                           "length byte " + std::to_string(expected[i][CanaryBytes]) +
                               " and that many bytes of the string, as maximum 255 gives it, nothing else");
        }
    }
}
