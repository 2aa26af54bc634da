// The answers of a trusted build, from a report that `plughost --json` wrote
// (format 2): what `plughost check --expect FILE` compares the DLL's own
// answers with.
#pragma once

#include <string>

struct ExpectedAnswers {
    std::string reportText;  // the report as read; parsed by the expect family
};

// Reads and checks a report: refuses another format than 2 and a report that
// holds an "error". On failure, `problem` says why in one line.
bool loadExpectedAnswers(const std::wstring& path, ExpectedAnswers& answers, std::string& problem);
