#include "Exercises.h"

#include <utility>

#include "Answers.h"
#include "CallTexts.h"
#include "Errors.h"
#include "HostBuffers.h"
#include "WriteModel.h"

namespace {

ExportExercise bitmapCall(const std::string& handOut, const char* name,
                          std::function<void(const TFerolindeExports&, HBITMAP*)> body)
{
    return {handOut + ", then " + supImageCall(), {name, "SupImage"}, [handOut, body](RuleContext& context) {
                const TFerolindeExports& e = context.plugin();
                HBITMAP bitmap = nullptr;
                context.call(handOut, [&] { body(e, &bitmap); });
                context.call(supImageCall(), [&] { e.SupImage(&bitmap); });
            }};
}

// A record writer's call into records poisoned as the write model poisons
// them. Where the model could be learned, whatever rule makes the call
// judges every byte of the records and the counter by it; a call that
// raises is left to the rules that expect it to return.
void judgeRecords(RuleContext& context, const std::string& call, const CallOutcome& outcome,
                  const std::string& difference, CompoWriter writer)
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
                const std::vector<uint8_t> expected =
                    model ? model->compoAfter(writer, memory.data()) : std::vector<uint8_t>();
                const CallOutcome outcome = context.call(
                    call, [&] { point ? e.PointCompo(memory.as<TCompo>()) : e.InitFlag(memory.as<TCompo>()); });
                if (model)
                    judgeRecords(context, call, outcome,
                                 WriteModel::compoDifference(memory.data(), expected, "the record"), writer);
            }};
}

ExportExercise makeCompoExercise()
{
    const std::string call = makeCompoCall({.components = "array of 1 TCompo " + poisonText(0)});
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
    const std::string call = initParCompoCall({.arrays = "arrays of 1 " + poisonText(0)});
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
                    e.InitParCompo(0, 0, &parameterIndex, &components.variable, &parameters.variable, 0, &counter, 0, 0,
                                   nullptr);
                });
                if (!model)
                    return;
                std::string difference =
                    arrayDifference(components, componentHeader, component, WriteModel::compoDifference);
                if (difference.empty())
                    difference =
                        arrayDifference(parameters, parameterHeader, parameter, WriteModel::parameterDifference);
                if (difference.empty() && (counter != 1 || parameterIndex != 0))
                    difference = "the counter holds " + std::to_string(counter) + " and the parameter index " +
                                 std::to_string(parameterIndex) + ", expected 1 and 0";
                judgeRecords(context, call, outcome, difference, CompoWriter::InitParCompo);
            }};
}

ExportExercise donneCompoExercise()
{
    const std::string call = donneCompoCall({.record = "record " + poisonText(0), .writeGeometry = 1});
    return {call + ", then " + supImageCall(), {"DonneCompo", "SupImage"}, [call](RuleContext& context) {
                const TFerolindeExports& e = context.plugin();
                const WriteModel* model = context.writeModel();
                FencedBuffer memory(sizeof(TCompo));
                poisonBytes(memory.data(), memory.size(), 0);
                const std::vector<uint8_t> expected =
                    model ? model->compoAfter(CompoWriter::DonneGeometry, memory.data()) : std::vector<uint8_t>();
                HBITMAP bitmap = nullptr;
                const CallOutcome outcome = context.call(call, [&] { e.DonneCompo(&bitmap, memory.as<TCompo>(), 1); });
                context.call(supImageCall(), [&] { e.SupImage(&bitmap); });
                if (model)
                    judgeRecords(context, call, outcome,
                                 WriteModel::compoDifference(memory.data(), expected, "the record"),
                                 CompoWriter::DonneGeometry);
            }};
}

// The export a call text names: "GetCompo(..." gives "GetCompo".
const char* exportCalled(const std::string& call)
{
    for (const TFerolindeExportEntry& entry : FerolindeExportTable)
        if (call.starts_with(std::string(entry.name) + "("))
            return entry.name;
    return "";
}

}  // namespace

ExportExercise plainCall(const std::string& call, const char* name, std::function<void(const TFerolindeExports&)> body)
{
    return {call, {name}, [call, body](RuleContext& context) {
                const TFerolindeExports& e = context.plugin();
                context.call(call, [&] { body(e); });
            }};
}

std::vector<ExportExercise> everyExportExercise()
{
    std::vector<ExportExercise> exercises = {
        plainCall(pElectroCall(), "PElectro",
                  [](const TFerolindeExports& e) { e.PElectro(nullptr, 0, EnglishLanguage, 0); }),
        plainCall(getTypOpCall(), "GetTypOp", [](const TFerolindeExports& e) { e.GetTypOp(); }),
        plainCall(rInCompoCall(), "RInCompo", [](const TFerolindeExports& e) { e.RInCompo(0, 0, 0, 0); }),
        plainCall(memDonDllCall(), "MemDonDll", [](const TFerolindeExports& e) { e.MemDonDll(); }),
        plainCall(calCompoCall(), "CalCompo", [](const TFerolindeExports& e) { e.CalCompo(0, 0, 0, 0); }),
        plainCall(changeCompoCall(), "ChangeCompo",
                  [](const TFerolindeExports& e) { e.ChangeCompo(0, 0, 0, 0, 0, 0, EnglishLanguage); }),
        plainCall(ctlValCompoCall(), "CtlValCompo",
                  [](const TFerolindeExports& e) { e.CtlValCompo(0, 0, 0, EnglishLanguage); }),
        {getCompoCall(), {"GetCompo"}, [](RuleContext& context) { askTitle(context, EnglishLanguage); }},
        {identityCall(), {"Identity"}, [](RuleContext& context) { askIdentity(context); }},
        {printCompoCall({.line = 0}),
         {"PrintCompo"},
         [](RuleContext& context) { askPrintLine(context, 0, EnglishLanguage); }},
        {printCompoCall({.line = 1}),
         {"PrintCompo"},
         [](RuleContext& context) { askPrintLine(context, 1, EnglishLanguage); }},
        {printCompoCall({.line = 2}),
         {"PrintCompo"},
         [](RuleContext& context) { askPrintLine(context, 2, EnglishLanguage); }},
        singleRecordCall(CompoWriter::PointCompo),
        singleRecordCall(CompoWriter::InitFlag),
        makeCompoExercise(),
        initParCompoExercise(),
        bitmapCall(imagCompoCall(), "ImagCompo",
                   [](const TFerolindeExports& e, HBITMAP* bitmap) { e.ImagCompo(0, bitmap, 0); }),
        donneCompoExercise(),
        plainCall(supImageCall("address of a null handle"), "SupImage",
                  [](const TFerolindeExports& e) {
                      HBITMAP none = nullptr;
                      e.SupImage(&none);
                  }),
    };
    for (const FailingCall& failing : failingCalls())
        exercises.push_back({failing.call, {exportCalled(failing.call)}, [&failing](RuleContext& context) {
                                 failing.make(context, failing.call);
                             }});
    return exercises;
}
