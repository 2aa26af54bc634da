#include "Answers.h"

#include <cstring>

#include "CallTexts.h"
#include "HostBuffers.h"

const char* const IdentityStringNames[IdentityStringCount] = {"description", "author", "version", "web site",
                                                              "file name"};

TitleAnswer askTitle(RuleContext& context, uint16_t language)
{
    const TFerolindeExports& e = context.plugin();
    FencedBuffer buffer(LargeTextUnits * sizeof(wchar_t), 0xCC);
    TitleAnswer answer;
    answer.call = getCompoCall({.buffer = LargeTextUnits, .size = LargeTextUnits, .language = language});
    answer.outcome = context.call(answer.call, [&] { e.GetCompo(buffer.as<wchar_t>(), LargeTextUnits, language, 0); });
    answer.text = textBeforeZero(buffer.as<wchar_t>(), LargeTextUnits);
    return answer;
}

PrintAnswer askPrintLine(RuleContext& context, int32_t index, uint16_t language)
{
    const TFerolindeExports& e = context.plugin();
    FencedBuffer buffer(LargeTextUnits * sizeof(wchar_t), 0xCC);
    FencedBuffer first(8, 0xAB), second(8, 0xAB), end(1, 0);
    PrintAnswer answer;
    answer.call =
        printCompoCall({.buffer = LargeTextUnits, .size = LargeTextUnits, .line = index, .language = language});
    answer.outcome = context.call(answer.call, [&] {
        answer.result = e.PrintCompo(0, buffer.as<wchar_t>(), LargeTextUnits, index, language, 0, first.as<int64_t>(),
                                     second.as<double>(), end.as<uint8_t>());
    });
    answer.text = textBeforeZero(buffer.as<wchar_t>(), LargeTextUnits);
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
    context.fail(printCompoCall({.line = "0 ... " + std::to_string(most - 1), .language = language}),
                 "no end marker in the first " + std::to_string(most) + " lines", "the end marker after the last line");
    return -1;
}

IdentityAnswer askIdentity(RuleContext& context)
{
    const TFerolindeExports& e = context.plugin();
    FencedBuffer buffers[IdentityStringCount] = {FencedBuffer(256), FencedBuffer(256), FencedBuffer(256),
                                                 FencedBuffer(256), FencedBuffer(256)};
    IdentityAnswer answer;
    answer.call = identityCall();
    answer.outcome = context.call(answer.call, [&] {
        e.Identity(buffers[0].data(), 255, buffers[1].data(), 255, buffers[2].data(), 255, buffers[3].data(), 255,
                   buffers[4].data(), 255);
    });
    for (int i = 0; i < IdentityStringCount; ++i)
        answer.strings[i].assign(reinterpret_cast<const char*>(buffers[i].data()) + 1, buffers[i].data()[0]);
    return answer;
}

void announceLanguage(RuleContext& context, uint16_t language)
{
    const TFerolindeExports& e = context.plugin();
    if (e.PElectro != nullptr)
        context.call(pElectroCall({.language = language}), [&] { e.PElectro(nullptr, 0, language, 0); });
}

TitleAnswer settledTitle(RuleContext& context, uint16_t language)
{
    announceLanguage(context, language);
    askTitle(context, language);
    return askTitle(context, language);
}

std::vector<std::pair<uint16_t, std::wstring>> languagesWithOwnTitles(RuleContext& context, size_t most)
{
    std::vector<std::pair<uint16_t, std::wstring>> found;
    const TitleAnswer english = settledTitle(context, EnglishLanguage);
    if (english.outcome.raised())
        return found;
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

std::string shortQuoted(const std::wstring& text)
{
    return text.size() <= 60 ? quoted(text) : quoted(text.substr(0, 60)) + "…";
}

std::wstring textBeforeZero(const wchar_t* units, size_t count)
{
    size_t length = 0;
    while (length < count && units[length] != 0)
        ++length;
    return std::wstring(units, length);
}

uint16_t telltaleLanguage(RuleContext& context)
{
    if (context.plugin().GetCompo == nullptr)
        return EnglishLanguage;
    const auto own = languagesWithOwnTitles(context, 1);
    return own.empty() ? EnglishLanguage : own.front().first;
}
