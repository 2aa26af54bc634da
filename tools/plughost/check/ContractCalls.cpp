#include "ContractCalls.h"

#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "HostBuffers.h"
#include "HostCalls.h"
#include "WriteModel.h"

namespace {

CallOutcome getCompo(RuleContext& context, const char* call, int32_t size)
{
    const TFerolindeExports& e = context.plugin();
    FencedBuffer text(8 * sizeof(wchar_t));
    return context.call(call, [&] { e.GetCompo(text.as<wchar_t>(), size, English, 0); });
}

CallOutcome printCompo(RuleContext& context, const char* call, int32_t size, int32_t line)
{
    const TFerolindeExports& e = context.plugin();
    FencedBuffer text(8 * sizeof(wchar_t)), first(8), second(8), end(1);
    return context.call(call, [&] {
        e.PrintCompo(0, text.as<wchar_t>(), size, line, English, 0, first.as<int64_t>(), second.as<double>(),
                     end.as<TBoolean>());
    });
}

CallOutcome makeCompo(RuleContext& context, const char* call, size_t count, uint16_t index)
{
    const TFerolindeExports& e = context.plugin();
    HostArray<TCompo> components(count);
    return context.call(call, [&] { e.MakeCompo(0, index, &components.variable, 0, 0, 0, English); });
}

CallOutcome initParCompo(RuleContext& context, const char* call, size_t componentCount, uint16_t index,
                         size_t parameterCount, uint16_t parameterIndex, uint16_t counter)
{
    const TFerolindeExports& e = context.plugin();
    HostArray<TCompo> components(componentCount);
    HostArray<TParCompo> parameters(parameterCount);
    return context.call(call, [&] {
        e.InitParCompo(0, index, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                       nullptr);
    });
}

const std::vector<FailingCall> FailingCalls = {
    {"GetCompo(buffer of 8, size 0, language 9, 0)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return getCompo(c, call, 0); }},
    {"GetCompo(buffer of 8, size -1, language 9, 0)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return getCompo(c, call, -1); }},
    {"GetCompo(buffer of 8, size INT32_MIN, language 9, 0)", PluginErrorIntegerOverflow, 0,
     [](RuleContext& c, const char* call) { return getCompo(c, call, INT32_MIN); }},
    {"PrintCompo(0, buffer of 8, size 0, line 0, language 9, ...)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return printCompo(c, call, 0, 0); }},
    {"PrintCompo(0, buffer of 8, size INT32_MIN, line 0, language 9, ...)", PluginErrorIntegerOverflow, 0,
     [](RuleContext& c, const char* call) { return printCompo(c, call, INT32_MIN, 0); }},
    {"PrintCompo(0, buffer of 8, size 8, line -1, language 9, ...)", PluginErrorListIndex, -1,
     [](RuleContext& c, const char* call) { return printCompo(c, call, 8, -1); }},
    {"PrintCompo(0, buffer of 8, size 8, line INT32_MIN, language 9, ...)", PluginErrorListIndex, INT32_MIN,
     [](RuleContext& c, const char* call) { return printCompo(c, call, 8, INT32_MIN); }},
    {"MakeCompo(0, index 1, array of 1, 0, 0, 0, language 9)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return makeCompo(c, call, 1, 1); }},
    {"MakeCompo(0, index 0, empty array, 0, 0, 0, language 9)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return makeCompo(c, call, 0, 0); }},
    {"InitParCompo(0, index 0, parameter index 0, arrays of 1, counter 65535, null)", PluginErrorIntegerOverflow, 0,
     [](RuleContext& c, const char* call) { return initParCompo(c, call, 1, 0, 1, 0, 65535); }},
    {"InitParCompo(0, index 1, parameter index 0, arrays of 1, counter 0, null)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return initParCompo(c, call, 1, 1, 1, 0, 0); }},
    {"InitParCompo(0, index 0, parameter index 0, empty component array, counter 0, null)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return initParCompo(c, call, 0, 0, 1, 0, 0); }},
    {"InitParCompo(0, index 0, parameter index 1, arrays of 1, counter 0, null)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return initParCompo(c, call, 1, 0, 1, 1, 0); }},
    {"InitParCompo(0, index 0, parameter index 0, empty parameter array, counter 0, null)", PluginErrorRangeCheck, 0,
     [](RuleContext& c, const char* call) { return initParCompo(c, call, 1, 0, 0, 0, 0); }},
};

}  // namespace

// The table lives as long as the program, and everyExportExercise() relies on that by keeping
// references to its elements. It is filled during static initialization, so a static initializer
// in another file must not use it.
const std::vector<FailingCall>& failingCalls()
{
    return FailingCalls;
}

// Test the answer for null before use; errorName() then leaves the class name out.
const char* errorClassName(uint32_t kind)
{
    switch (kind) {
    case PluginErrorRangeCheck: return "ERangeError";
    case PluginErrorIntegerOverflow: return "EIntOverflow";
    case PluginErrorListIndex: return "EStringListError";
    default: return nullptr;
    }
}

// The thread starts in the body, after all members exist, because it uses `call_` and writes
// `outcome_` at once. It holds `this`, so the object must stay where it is. Read outcome() after
// release() has answered true; before that the thread may still be writing it.
TrappedCall::TrappedCall(AccessTraps& traps, std::function<void()> call) : traps_(traps), call_(std::move(call))
{
    thread_ = std::make_unique<HostThread>([this] { outcome_.caught = catchingSeh(call_); });
}

// The order matters: a thread standing at a trap cannot return until it is released. The thread
// object then goes while `call_` and `outcome_`, which its thread uses, still exist.
TrappedCall::~TrappedCall()
{
    traps_.releaseAll();
    thread_.reset();
}

const char* TrappedCall::waitForStop(DWORD timeoutMilliseconds)
{
    return traps_.waitForStop(thread_->handle(), timeoutMilliseconds);
}

// The timeout starts after the release, so time spent standing at the trap does not count.
bool TrappedCall::release(DWORD timeoutMilliseconds)
{
    traps_.releaseAll();
    return thread_->returnedWithin(timeoutMilliseconds);
}

// `entries_` is declared before `outcomes_` and so is initialized first; its size is read after
// the move into it. `outcomes_` has its full size before the first thread starts and does not
// grow, so each thread can write its own element without a lock.
CallsOnThreads::CallsOnThreads(std::vector<Entry> calls) : entries_(std::move(calls)), outcomes_(entries_.size())
{
    for (size_t i = 0; i < entries_.size(); ++i)
        threads_.push_back(std::make_unique<HostThread>([this, i] { outcomes_[i].caught = catchingSeh(entries_[i].call); }));
}

CallsOnThreads::~CallsOnThreads()
{
    // One bound for all of them, not one each: whatever is still stuck is ended.
    allReturnedWithin(5000);
    // A wait of 0 only asks whether the thread is back. Those that are not must be ended here,
    // since they would go on to use `entries_` and `outcomes_` after these are gone.
    for (const auto& thread : threads_)
        if (!thread->returnedWithin(0))
            TerminateThread(thread->handle(), 1);
}

// Handles come in the order of the entries, so position i belongs to name(i). They still belong to
// the HostThread objects: do not close them or keep them longer than this object.
std::vector<HANDLE> CallsOnThreads::threads() const
{
    std::vector<HANDLE> handles;
    for (const auto& thread : threads_)
        handles.push_back(thread->handle());
    return handles;
}

// The empty case is answered first because WaitForMultipleObjects fails on a count of 0. It also
// fails above MAXIMUM_WAIT_OBJECTS (64) handles, which would read here as "not all returned", so
// keep the number of calls within that.
bool CallsOnThreads::allReturnedWithin(DWORD timeoutMilliseconds) const
{
    const std::vector<HANDLE> handles = threads();
    return handles.empty() ||
           WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, timeoutMilliseconds) ==
               WAIT_OBJECT_0;
}

namespace {



ExportExercise bitmapCall(const std::string& handOut, const char* name,
                          std::function<void(const TFerolindeExports&, HBITMAP*)> body)
{
    return {handOut + ", then SupImage(&bitmap)", {name, "SupImage"}, [handOut, body](RuleContext& context) {
                const TFerolindeExports& e = context.plugin();
                HBITMAP bitmap = nullptr;
                context.call(handOut, [&] { body(e, &bitmap); });
                context.call("SupImage(&bitmap)", [&] { e.SupImage(&bitmap); });
            }};
}

// A record writer's call into records poisoned as the write model poisons
// them. Where the model could be learned, whatever rule makes the call
// judges every byte of the records and the counter by it; a call that
// raises is left to the rules that expect it to return.
void judgeRecords(RuleContext& context, const std::string& call, const CallOutcome& outcome, const std::string& difference,
                  CompoWriter writer)
{
    if (!outcome.raised() && !difference.empty())
        context.fail(call, difference, WriteModel::expectedOf(writer));
}

ExportExercise singleRecordCall(CompoWriter writer)
{
    const std::string record = "record " + poisonText(0);
    const bool point = writer == CompoWriter::PointCompo;
    const std::string call = point ? pointCompoCall(record) : initFlagCall(record);
    return {call, {point ? "PointCompo" : "InitFlag"}, [call, writer, point](RuleContext& context) {
                const TFerolindeExports& e = context.plugin();
                const WriteModel* model = context.writeModel();
                FencedBuffer memory(sizeof(TCompo));
                poisonBytes(memory.data(), memory.size(), 0);
                const std::vector<uint8_t> expected = model ? model->compoAfter(writer, memory.data())
                                                            : std::vector<uint8_t>();
                const CallOutcome outcome = context.call(call, [&] {
                    point ? e.PointCompo(memory.as<TCompo>()) : e.InitFlag(memory.as<TCompo>());
                });
                if (model)
                    judgeRecords(context, call, outcome,
                                 WriteModel::compoDifference(memory.data(), expected, "the record"), writer);
            }};
}

ExportExercise makeCompoExercise()
{
    const std::string call = makeCompoCall("0", "array of 1 TCompo " + poisonText(0));
    return {call, {"MakeCompo"}, [call](RuleContext& context) {
                const TFerolindeExports& e = context.plugin();
                const WriteModel* model = context.writeModel();
                PoisonedArray<TCompo> components(1, 0);
                const std::vector<uint8_t> header(components.bytes(), components.bytes() + sizeof(THostArrayHeader));
                const std::vector<std::vector<uint8_t>> expected = {
                    model ? model->compoAfter(CompoWriter::MakeCompo, bytesOf(&components[0]).data())
                          : std::vector<uint8_t>()};
                const CallOutcome outcome =
                    context.call(call, [&] { e.MakeCompo(0, 0, &components.variable, 0, 0, 0, EnglishLanguage); });
                if (model)
                    judgeRecords(context, call, outcome,
                                 arrayDifference(components, header, expected, WriteModel::compoDifference),
                                 CompoWriter::MakeCompo);
            }};
}

ExportExercise initParCompoExercise()
{
    const std::string call = initParCompoCall("0", "0", "arrays of 1 " + poisonText(0), "0", "null");
    return {call, {"InitParCompo"}, [call](RuleContext& context) {
                const TFerolindeExports& e = context.plugin();
                const WriteModel* model = context.writeModel();
                PoisonedArray<TCompo> components(1, 0);
                PoisonedArray<TParCompo> parameters(1, 0);
                uint16_t parameterIndex = 0, counter = 0;
                const std::vector<uint8_t> componentHeader(components.bytes(),
                                                           components.bytes() + sizeof(THostArrayHeader));
                const std::vector<uint8_t> parameterHeader(parameters.bytes(),
                                                           parameters.bytes() + sizeof(THostArrayHeader));
                std::vector<std::vector<uint8_t>> component, parameter;
                if (model) {
                    component = {model->compoAfter(CompoWriter::InitParCompo, bytesOf(&components[0]).data())};
                    parameter = {model->parameterAfter(bytesOf(&parameters[0]).data(), 0, 1)};
                }
                const CallOutcome outcome = context.call(call, [&] {
                    e.InitParCompo(0, 0, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0,
                                   0, nullptr);
                });
                if (!model)
                    return;
                std::string difference =
                    arrayDifference(components, componentHeader, component, WriteModel::compoDifference);
                if (difference.empty())
                    difference = arrayDifference(parameters, parameterHeader, parameter, WriteModel::parameterDifference);
                if (difference.empty() && (counter != 1 || parameterIndex != 0))
                    difference = "the counter holds " + std::to_string(counter) + " and the parameter index " +
                                 std::to_string(parameterIndex) + ", expected 1 and 0";
                judgeRecords(context, call, outcome, difference, CompoWriter::InitParCompo);
            }};
}

ExportExercise donneCompoExercise()
{
    const std::string call = donneCompoCall("record " + poisonText(0), 1);
    return {call + ", then SupImage(&bitmap)", {"DonneCompo", "SupImage"}, [call](RuleContext& context) {
                const TFerolindeExports& e = context.plugin();
                const WriteModel* model = context.writeModel();
                FencedBuffer memory(sizeof(TCompo));
                poisonBytes(memory.data(), memory.size(), 0);
                const std::vector<uint8_t> expected =
                    model ? model->compoAfter(CompoWriter::DonneGeometry, memory.data()) : std::vector<uint8_t>();
                HBITMAP bitmap = nullptr;
                const CallOutcome outcome = context.call(call, [&] { e.DonneCompo(&bitmap, memory.as<TCompo>(), 1); });
                context.call("SupImage(&bitmap)", [&] { e.SupImage(&bitmap); });
                if (model)
                    judgeRecords(context, call, outcome,
                                 WriteModel::compoDifference(memory.data(), expected, "the record"),
                                 CompoWriter::DonneGeometry);
            }};
}

// The export a call text names: "GetCompo(..." gives "GetCompo".
const char* exportCalled(const char* call)
{
    // The bracket test keeps a name from matching a longer one that begins with it. Reading
    // `call[length]` stays within the text: after a match of `length` characters, the next is at
    // worst the closing zero.
    for (const TFerolindeExportEntry& entry : FerolindeExportTable) {
        const size_t length = std::strlen(entry.name);
        if (std::strncmp(call, entry.name, length) == 0 && call[length] == '(')
            return entry.name;
    }
    // With no match the whole call text stands in for the name.
    return call;
}

}  // namespace

ExportExercise plainCall(const std::string& call, const char* name,
                         std::function<void(const TFerolindeExports&)> body)
{
    return {call, {name}, [call, body](RuleContext& context) {
                const TFerolindeExports& e = context.plugin();
                context.call(call, [&] { body(e); });
            }};
}

std::vector<ExportExercise> everyExportExercise()
{
    std::vector<ExportExercise> exercises = {
        plainCall("PElectro(null, 0, language 9, 0)", "PElectro",
                  [](const TFerolindeExports& e) { e.PElectro(nullptr, 0, EnglishLanguage, 0); }),
        plainCall("GetTypOp()", "GetTypOp", [](const TFerolindeExports& e) { e.GetTypOp(); }),
        plainCall("RInCompo(0, 0, 0, 0)", "RInCompo", [](const TFerolindeExports& e) { e.RInCompo(0, 0, 0, 0); }),
        plainCall("MemDonDll()", "MemDonDll", [](const TFerolindeExports& e) { e.MemDonDll(); }),
        plainCall("CalCompo(0, 0, 0, 0)", "CalCompo", [](const TFerolindeExports& e) { e.CalCompo(0, 0, 0, 0); }),
        plainCall("ChangeCompo(0, 0, 0, 0, 0, 0, language 9)", "ChangeCompo",
                  [](const TFerolindeExports& e) { e.ChangeCompo(0, 0, 0, 0, 0, 0, EnglishLanguage); }),
        plainCall("CtlValCompo(0, 0, 0, language 9)", "CtlValCompo",
                  [](const TFerolindeExports& e) { e.CtlValCompo(0, 0, 0, EnglishLanguage); }),
        {"GetCompo(buffer of 4096, size 4096, language 9, 0)", {"GetCompo"},
         [](RuleContext& context) { askTitle(context, EnglishLanguage); }},
        {"Identity(five buffers of 256 bytes, each maximum 255)", {"Identity"},
         [](RuleContext& context) { askIdentity(context); }},
        {"PrintCompo(0, buffer of 4096, size 4096, line 0, language 9, 0, ...)", {"PrintCompo"},
         [](RuleContext& context) { askPrintLine(context, 0, EnglishLanguage); }},
        {"PrintCompo(0, buffer of 4096, size 4096, line 1, language 9, 0, ...)", {"PrintCompo"},
         [](RuleContext& context) { askPrintLine(context, 1, EnglishLanguage); }},
        {"PrintCompo(0, buffer of 4096, size 4096, line 2, language 9, 0, ...)", {"PrintCompo"},
         [](RuleContext& context) { askPrintLine(context, 2, EnglishLanguage); }},
        singleRecordCall(CompoWriter::PointCompo),
        singleRecordCall(CompoWriter::InitFlag),
        makeCompoExercise(),
        initParCompoExercise(),
        bitmapCall("ImagCompo(0, &bitmap, 0)", "ImagCompo",
                   [](const TFerolindeExports& e, HBITMAP* bitmap) { e.ImagCompo(0, bitmap, 0); }),
        donneCompoExercise(),
        plainCall("SupImage(address of a null handle)", "SupImage", [](const TFerolindeExports& e) {
            HBITMAP none = nullptr;
            e.SupImage(&none);
        }),
    };
    for (const FailingCall& failing : failingCalls())
        exercises.push_back({failing.call, {exportCalled(failing.call)},
                             [&failing](RuleContext& context) { failing.make(context, failing.call); }});
    return exercises;
}
