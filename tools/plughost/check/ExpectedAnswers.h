// The answers of a trusted build, from a report that `plughost --json` wrote
// (format 2 or 3): what `plughost check --expect FILE` compares the DLL's own
// answers with.
#pragma once

#include <memory>
#include <string>

struct ReportDocument;  // JsonReport.h: only the expect rules look inside

struct ExpectedAnswers {
    std::shared_ptr<const ReportDocument> document;
};

// Reads and checks the report (JsonReport.h's readJsonReport); on failure,
// `problem` says why in one line.
bool loadExpectedAnswers(const std::wstring& path, ExpectedAnswers& answers, std::string& problem);
