/*
 * Loads a report into a new document and hands it over on success, leaving `answers` untouched on
 * failure.
 */
#include "ExpectedAnswers.h"

#include "JsonReport.h"

bool loadExpectedAnswers(const std::wstring& path, ExpectedAnswers& answers, std::string& problem)
{
    auto document = std::make_shared<ReportDocument>();
    if (!readJsonReport(path, *document, problem))
        return false;
    answers.document = std::move(document);
    return true;
}
