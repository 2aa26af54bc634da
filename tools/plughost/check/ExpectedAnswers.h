// The answers of a trusted build, from a report that `plughost --json` wrote
// (format 2 or 3): what `plughost check --expect FILE` compares the DLL's own
// answers with.
#pragma once

#include <memory>
#include <string>

struct Report;  // Report.h: only the expect rules look inside

// What a format-2 report gives of the version block: the FileVersion and
// ProductVersion strings of the block's first translation and the fixed
// part's two versions, as a.b.c.d.
struct Format2VersionBlock {
    bool present = false;
    std::wstring fileVersion, productVersion, fixedFileVersion, fixedProductVersion;
};

struct ExpectedAnswers {
    // The report read back into the session's own form: the session options
    // it ran with (languages, plugin.hostLanguage) and the answers the expect
    // rules compare. Paths, the host window, addresses and exceptions are
    // not read.
    std::shared_ptr<const Report> report;
    int format = 0;
    Format2VersionBlock format2VersionBlock;  // format 2 only; report->versionBlock stays empty
};

// Reads and checks a report: refuses another format than 2 and 3, a report
// that holds an "error", and anything that is not a whole report. On
// failure, `problem` says why in one line.
bool loadExpectedAnswers(const std::wstring& path, ExpectedAnswers& answers, std::string& problem);
