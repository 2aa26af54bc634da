// plughost plays the host: it calls every export with host-owned data laid
// out as the host lays it out and gathers what comes back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "PluginBinding.h"
#include "Report.h"

struct SessionOptions {
    std::vector<uint16_t> languages;  // for the titles and the print lines
    uint16_t hostLanguage = 9;        // registered with PElectro, passed to the other calls
    HWND hostWindow = nullptr;
    bool messageOnlyWindow = false;
    std::wstring pngPath, bmpPath;    // empty: write no picture
    int scale = 1;
};

Report runHostSession(const LoadedPlugin& plugin, const SessionOptions& options);
