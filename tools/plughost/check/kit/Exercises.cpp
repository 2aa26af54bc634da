#include "Exercises.h"

#include <cstring>
#include <utility>

#include "Answers.h"
#include "Errors.h"
#include "HostBuffers.h"
#include "WatchedMemory.h"
#include "WriteModel.h"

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
    for (const TFerolindeExportEntry& entry : FerolindeExportTable) {
        const size_t length = std::strlen(entry.name);
        if (std::strncmp(call, entry.name, length) == 0 && call[length] == '(')
            return entry.name;
    }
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
