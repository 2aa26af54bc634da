// The answers of a trusted build, from a report that `plughost --json` wrote
// (format 2): what `plughost check --expect FILE` compares the DLL's own
// answers with.
#pragma once

#include <memory>
#include <string>

struct Report;  // Report.h: only the expect rules look inside

struct ExpectedAnswers {
    // The report read back into the session's own form: the session options
    // it ran with (languages, plugin.hostLanguage) and the answers the expect
    // rules compare. Paths, the host window, addresses and exceptions are
    // not read.
    std::shared_ptr<const Report> report;
};

// Reads and checks a report: refuses another format than 2, a report that
// holds an "error", and anything that is not a whole report. On failure,
// `problem` says why in one line.
bool loadExpectedAnswers(const std::wstring& path, ExpectedAnswers& answers, std::string& problem);
