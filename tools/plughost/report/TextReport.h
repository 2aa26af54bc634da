// The report as plain UTF-8 text, section by section.
#pragma once

#include <string>

#include "Report.h"

struct ReportStyle {
    bool colour = false;  // 24-bit colour escapes in the symbol preview
};

std::string textReport(const Report& report, const ReportStyle& style);

// "cannot write PATH: why", PATH as the user named it.
std::string pictureProblem(const PictureFile& picture);
