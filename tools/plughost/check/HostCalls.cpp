/*
 * Makes the component calls that several rules share and puts what came back into words. Each ask
 * function calls through `RuleContext::call` with fenced buffers of its own and returns the
 * outcome beside the text of the call, so a rule can quote it. An error raised is left in
 * `outcome` for the caller to judge; `printLineCount` alone fails the rule itself. The title
 * functions build on one another, from `askTitle` through `settledTitle` and
 * `languagesWithOwnTitles` to `telltaleLanguage`.
 */
#include "HostCalls.h"

#include <cstdio>
#include <cstring>

#include "ContractCalls.h"
#include "HostBuffers.h"
#include "LockProbe.h"

std::string lockProbeFailure(const LockProbe& probe)
{
    const std::string calls = lockedExportList();
    return probe.raised() ? "one of " + calls + " raised on another thread"
                          : "another thread's " + calls + " did not return within 5 s";
}

const char* const IdentityStringNames[IdentityStringCount] = {"description", "author", "version", "web site",
                                                              "file name"};

// `outcome` should be looked at before `text`: if the call raised before it wrote, the text is
// whatever the buffer was filled with.
TitleAnswer askTitle(RuleContext& context, uint16_t language)
{
    const TFerolindeExports& e = context.plugin();
    FencedBuffer buffer(LargeTextUnits * sizeof(wchar_t), 0xCC);
    TitleAnswer answer;
    answer.call = "GetCompo(buffer of " + std::to_string(LargeTextUnits) + ", size " + std::to_string(LargeTextUnits) +
                  ", language " + std::to_string(language) + ", 0)";
    answer.outcome = context.call(answer.call, [&] { e.GetCompo(buffer.as<wchar_t>(), LargeTextUnits, language, 0); });
    answer.text = textBeforeZero(buffer.as<wchar_t>(), LargeTextUnits);
    return answer;
}

PrintAnswer askPrintLine(RuleContext& context, int32_t index, uint16_t language)
{
    const TFerolindeExports& e = context.plugin();
    FencedBuffer buffer(LargeTextUnits * sizeof(wchar_t), 0xCC);
    // The two values start as 0xAB bytes, so a value the component did not write can be told from
    // a zero. The end marker starts at 0, so an untouched one reads as "more lines follow".
    FencedBuffer first(8, 0xAB), second(8, 0xAB), end(1, 0);
    PrintAnswer answer;
    answer.call = "PrintCompo(0, buffer of " + std::to_string(LargeTextUnits) + ", size " +
                  std::to_string(LargeTextUnits) + ", line " + std::to_string(index) + ", language " +
                  std::to_string(language) + ", 0, ...)";
    answer.outcome = context.call(answer.call, [&] {
        answer.result = e.PrintCompo(0, buffer.as<wchar_t>(), LargeTextUnits, index, language, 0, first.as<int64_t>(),
                                     second.as<double>(), end.as<uint8_t>());
    });
    answer.text = textBeforeZero(buffer.as<wchar_t>(), LargeTextUnits);
    // Copied as bytes and not as numbers, so the values can be compared bit by bit, whatever
    // double the second one holds.
    std::memcpy(answer.firstValue.data(), first.data(), 8);
    std::memcpy(answer.secondValue.data(), second.data(), 8);
    answer.endOfLines = end.data()[0];
    return answer;
}

int32_t printLineCount(RuleContext& context, int32_t most, uint16_t language)
{
    for (int32_t index = 0; index < most; ++index) {
        const PrintAnswer answer = askPrintLine(context, index, language);
        if (answer.outcome.raised()) {
            context.fail(answer.call + ", asking each line until the end marker", answer.outcome.describe(),
                       "a line, or the end marker");
            return -1;
        }
        if (answer.endOfLines != 0)
            return index;
    }
    context.fail("PrintCompo(0, buffer of 4096, size 4096, line 0 ... " + std::to_string(most - 1) + ", language " +
                   std::to_string(language) + ", 0, ...)",
               "no end marker in the first " + std::to_string(most) + " lines", "the end marker after the last line");
    return -1;
}

IdentityAnswer askIdentity(RuleContext& context)
{
    const TFerolindeExports& e = context.plugin();
    // Room for a length byte and the 255 characters that it can count at most.
    FencedBuffer buffers[IdentityStringCount] = {FencedBuffer(256), FencedBuffer(256), FencedBuffer(256),
                                                 FencedBuffer(256), FencedBuffer(256)};
    IdentityAnswer answer;
    answer.call = "Identity(five buffers of 256 bytes, each maximum 255)";
    answer.outcome = context.call(answer.call, [&] {
        e.Identity(buffers[0].data(), 255, buffers[1].data(), 255, buffers[2].data(), 255, buffers[3].data(), 255,
                   buffers[4].data(), 255);
    });
    // The first byte is the length and the characters follow it: a length byte of 11 takes bytes 1
    // to 11. No closing zero is looked for.
    for (int i = 0; i < IdentityStringCount; ++i)
        answer.strings[i].assign(reinterpret_cast<const char*>(buffers[i].data()) + 1, buffers[i].data()[0]);
    return answer;
}

// Does nothing when the component has no `PElectro`. The outcome is not handed on, so a caller
// does not learn of an error raised here.
void announceLanguage(RuleContext& context, uint16_t language)
{
    const TFerolindeExports& e = context.plugin();
    if (e.PElectro != nullptr)
        context.call("PElectro(null, 0, language " + std::to_string(language) + ", 0)",
                   [&] { e.PElectro(nullptr, 0, language, 0); });
}

// The first title is thrown away; the one returned was asked for after the announcement and after
// another call in the same language, so a change that takes effect one call late does not show in
// it.
TitleAnswer settledTitle(RuleContext& context, uint16_t language)
{
    announceLanguage(context, language);
    askTitle(context, language);
    return askTitle(context, language);
}

// A language counts when its title differs from the English one and from those found before: if 7
// and 9 share a title, only 7 is listed. The list is empty when the English title cannot be had,
// as there is nothing to compare with.
std::vector<std::pair<uint16_t, std::wstring>> languagesWithOwnTitles(RuleContext& context, size_t most)
{
    std::vector<std::pair<uint16_t, std::wstring>> found;
    const TitleAnswer english = settledTitle(context, EnglishLanguage);
    if (english.outcome.raised())
        return found;
    // Stops as soon as `most` titles are found, which matters because each language costs up to
    // three calls.
    for (uint16_t language = 1; language < 128 && found.size() < most; ++language) {
        const TitleAnswer title = settledTitle(context, language);
        if (title.outcome.raised() || title.text == english.text)
            continue;
        bool known = false;
        for (const auto& each : found)
            known = known || each.second == title.text;
        if (!known)
            found.emplace_back(language, title.text);
    }
    return found;
}

std::string errorName(uint32_t kind, int32_t listIndex)
{
    const char* error = kind == PluginErrorRangeCheck        ? "the range-check error"
                        : kind == PluginErrorIntegerOverflow ? "the integer-overflow error"
                        : kind == PluginErrorListIndex       ? "the list-index error"
                                                             : "the error";
    std::string name = std::string(error) + " (kind " + std::to_string(kind);
    // A kind without a class name is given by its number alone.
    if (const char* className = errorClassName(kind))
        name += std::string(", ") + className;
    if (kind == PluginErrorListIndex)
        name += ", list index " + std::to_string(listIndex);
    return name + ")";
}

// Empty when the error is the one expected. The list index is compared only for the list-index
// error; for another kind, `listIndex` has no effect.
std::string errorMismatch(const CallOutcome& outcome, uint32_t kind, int32_t listIndex)
{
    if (outcome.isPluginError() && outcome.caught.errorKind == kind &&
        (kind != PluginErrorListIndex || outcome.caught.errorListIndex == listIndex))
        return "";
    std::string happened = outcome.describe();
    // With the right kind but the wrong index, the index is what tells the two errors apart, so it
    // is added.
    if (outcome.isPluginError() && outcome.caught.errorKind == PluginErrorListIndex)
        happened += " with list index " + std::to_string(outcome.caught.errorListIndex);
    return happened;
}

// `actual` must hold at least as many bytes as `expected`. `origin` is where the buffer proper
// starts within them: with an origin of 16, a difference at 14 is reported as byte -2, before the
// buffer, and one at 20 as byte 4.
std::string firstDifference(const uint8_t* actual, const std::vector<uint8_t>& expected, size_t origin)
{
    for (size_t i = 0; i < expected.size(); ++i) {
        if (actual[i] == expected[i])
            continue;
        // Both are made signed first; an unsigned difference would wrap around for the bytes
        // before the buffer.
        const long offset = static_cast<long>(i) - static_cast<long>(origin);
        char text[96];
        std::snprintf(text, sizeof text, "byte %ld%s holds 0x%02X, expected 0x%02X", offset,
                      offset < 0 ? " (before the buffer)" : "", actual[i], expected[i]);
        return text;
    }
    return "";
}

const char NoGdiObjectCount[] =
    "the platform gives no GDI object count: GetGuiResources answers 0, and creating 1 x 1 bitmaps reached no "
    "limit to count down from";

std::optional<GdiObjectCount> countGdiObjects(RuleContext& context, const std::string& when)
{
    // The count is not made through `context.call`, so the channel is told by hand that it begins,
    // and `returned` must follow once it is over.
    context.channel().holding("counting the process's GDI objects " + when, 10000);
    const std::optional<GdiObjectCount> count = gdiObjectCount();
    context.channel().returned();
    return count;
}

std::string shortQuoted(const std::wstring& text)
{
    return text.size() <= 60 ? quoted(text) : quoted(text.substr(0, 60)) + "…";
}

// Reads no further than `count` units; when there is no zero among them, all of them are the text.
std::wstring textBeforeZero(const wchar_t* units, size_t count)
{
    size_t length = 0;
    while (length < count && units[length] != 0)
        ++length;
    return std::wstring(units, length);
}

// Compares each buffer with its own fill byte and names the first that differs, in the order
// given; empty when all are as they were filled.
std::string firstChangedBuffer(std::initializer_list<FilledBuffer> buffers)
{
    for (const FilledBuffer& buffer : buffers) {
        const std::string difference =
            firstDifference(buffer.memory.data(), std::vector<uint8_t>(buffer.memory.size(), buffer.fill));
        if (!difference.empty())
            return std::string("the ") + buffer.name + "'s " + difference;
    }
    return "";
}

// English is the answer both without `GetCompo` and when no language has a title of its own. The
// search announces languages on its way, so the one announced last need not be the one in force
// before the call.
uint16_t telltaleLanguage(RuleContext& context)
{
    if (context.plugin().GetCompo == nullptr)
        return EnglishLanguage;
    const auto own = languagesWithOwnTitles(context, 1);
    return own.empty() ? EnglishLanguage : own.front().first;
}
