/*
 * Holds one rule's state: it loads the component DLL when something first needs it, announces load
 * and unload on the channel, and collects what the rule finds. Uses of the DLL go through
 * plugin(), and unload() clears the handle and the bound exports together, so the next use loads
 * afresh. Failures, a skip and a machine shortage are recorded separately until conclusion() ranks
 * them. The last two functions turn a call's outcome and a text into message words.
 */
#include "RuleContext.h"

#include <algorithm>
#include <cstdio>

#include "Console.h"
#include "PluginBinding.h"
#include "WriteModel.h"

// The channel and the expected answers are not copied, so they must outlive the context. The level
// must be 1 to 10, because it indexes DepthPercent.
RuleContext::RuleContext(const std::wstring& dllPath, uint64_t seed, int level, const ExpectedAnswers* expected,
                         CheckChannel& channel)
    : dllPath_(dllPath), seed_(seed), level_(level), expected_(expected), channel_(channel)
{
}

int RuleContext::scaled(int defaultLevelAmount) const
{
    // Widened so that the product cannot overflow an int. At level 1 an amount of 25 becomes 2,
    // and 5 becomes 0, which the next line raises to 1.
    const long long amount = static_cast<long long>(defaultLevelAmount) * DepthPercent[level_ - 1] / 100;
    return static_cast<int>(std::max(1LL, amount));
}

unsigned RuleContext::scaledWait(unsigned defaultLevelMilliseconds) const
{
    // At level 1 a wait of 2000 ms comes to 200 and stays 2000; at level 10 it becomes 16000.
    const unsigned long long wait = 1ull * defaultLevelMilliseconds * DepthPercent[level_ - 1] / 100;
    return static_cast<unsigned>(std::max<unsigned long long>(defaultLevelMilliseconds, wait));
}

RuleContext::~RuleContext()
{
    unload();
}

const WriteModel* RuleContext::writeModel()
{
    if (!writeModelTried_) {
        // Set before learning, so that a failed attempt is not repeated and its failures are not
        // recorded twice.
        writeModelTried_ = true;
        auto model = std::make_unique<WriteModel>();
        if (has({"PointCompo", "MakeCompo", "InitParCompo"}) && model->learn(*this))
            writeModel_ = std::move(model);
    }
    return writeModel_.get();
}

const TFerolindeExports& RuleContext::plugin()
{
    // A failed load leaves the handle null, so the next call tries again.
    if (module_ == nullptr) {
        channel_.calling(LoadCall);
        DWORD error = 0;
        module_ = loadExactFile(dllPath_, error);
        channel_.returned();
        if (module_ != nullptr)
            bindFerolindeExports(module_, &exports_);
    }
    return exports_;
}

HMODULE RuleContext::module()
{
    plugin();
    return module_;
}

bool RuleContext::require(std::initializer_list<const char*> exportNames)
{
    // Told apart first, since has() is false for every name when nothing is loaded.
    if (module() == nullptr) {
        skip("the DLL does not load");
        return false;
    }
    std::string missing;
    for (const char* name : exportNames)
        if (!has({name}))
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    if (missing.empty())
        return true;
    skip("the DLL lacks " + missing + " (binary.exports)");
    return false;
}

bool RuleContext::has(const std::vector<const char*>& exportNames)
{
    const HMODULE loaded = module();
    for (const char* name : exportNames)
        if (loaded == nullptr || GetProcAddress(loaded, name) == nullptr)
            return false;
    return true;
}

void RuleContext::unload()
{
    if (module_ != nullptr) {
        channel_.calling("FreeLibrary");
        FreeLibrary(module_);
        channel_.returned();
    }
    module_ = nullptr;
    exports_ = TFerolindeExports{};
}

void RuleContext::fail(const std::string& called, const std::string& happened, const std::string& expected)
{
    // Counted past the cap: 130 failures give a count of 130 and 100 kept texts.
    ++failureCount_;
    if (failures_.size() < MostKeptFailures)
        failures_.push_back({called, happened, expected});
}

void RuleContext::skip(const std::string& reason)
{
    if (!skipped_) {
        skipped_ = true;
        skipReason_ = reason;
    }
}

void RuleContext::machineShort(const std::string& reason)
{
    if (machineShortReason_.empty())
        machineShortReason_ = reason;
}

RuleConclusion RuleContext::conclusion() const
{
    // A shortage outranks failures, and failures outrank a skip, so a rule that failed before it
    // skipped still fails.
    if (!machineShortReason_.empty())
        return RuleConclusion::MachineShort;
    if (failureCount_ > 0)
        return RuleConclusion::Failed;
    return skipped_ ? RuleConclusion::Skipped : RuleConclusion::Passed;
}

std::string CallOutcome::describe() const
{
    if (!caught.raised)
        return "returned";
    char text[64];
    if (caught.code != FEROLINDE_ERROR_CODE || !caught.hasErrorObject) {
        std::snprintf(text, sizeof text, "raised exception 0x%08X", static_cast<unsigned>(caught.code));
        return text;
    }
    std::snprintf(text, sizeof text, " (kind %u)", static_cast<unsigned>(caught.errorKind));
    const std::string name = caught.errorClassNameReadable ? caught.errorClassName : "an error of unreadable class";
    return "raised " + name + text + ": " + quoted(caught.errorMessage);
}

std::string quoted(const std::wstring& text)
{
    // A surrogate cut from its pair shows as \uXXXX, not as a replacement character.
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        const bool paired = high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (paired) {
            // The post-increment takes the low half too: D83D DE00 goes out as one character,
            // while a lone D83D falls to the escape below.
            out += utf8(text.substr(i++, 2));
        } else if (c < 0x20 || c == 0x7F || high || low) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += utf8(std::wstring(1, c));
        }
    }
    return out + "\"";
}
