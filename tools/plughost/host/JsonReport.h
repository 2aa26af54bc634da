// The report as one JSON document, for scripts and for `plughost check
// --expect`: written from a session's answers, and read back into them.
#pragma once

#include <string>

#include "Report.h"

// The layout's version, in every document as "format". Format 2 added each
// record's bytes and the session's languages; format 3 the whole version
// block (format 2 held only its FileVersion and ProductVersion strings and
// the fixed part's two versions).
constexpr int ReportFormat = 3;

// A run that failed (exit status not 0) gives its document an error object,
// with `failure` as its message; a run that made no report gives only that.
std::string jsonReport(const Report& report, const std::string& failure);
std::string jsonFailure(const std::string& failure);

// What a format-2 report gives of the version block: the FileVersion and
// ProductVersion strings of the block's first translation and the fixed
// part's two versions, as a.b.c.d.
struct Format2VersionBlock {
    bool present = false;
    std::wstring fileVersion, productVersion, fixedFileVersion, fixedProductVersion;
};

struct ReportDocument {
    int format = 0;
    // The session's own form: the options it ran with (languages,
    // plugin.hostLanguage) and its answers. Paths, the host window,
    // addresses and exceptions are not read.
    Report report;
    Format2VersionBlock format2VersionBlock;  // format 2 only; report.versionBlock stays empty
};

// Reads the document in the file at `path` (UTF-8, or UTF-16 as some shells
// redirect it). Refuses another format than 2 and 3, a report that holds an
// "error", and anything that is not a whole report; `problem` then says why
// in one line.
bool readJsonReport(const std::wstring& path, ReportDocument& document, std::string& problem);
