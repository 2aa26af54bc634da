// --html FILE: one page for a person, which needs no network (its style
// inline, each symbol a data: URI): each DLL with its symbol and titles, its
// verdict and each rule that did not pass. The symbol and titles are what the
// plain report of the DLL gives; it runs in a child process (plughost --json
// DLL), so a DLL that faults or hangs there costs only its own face.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "BitmapPixels.h"
#include "CheckOutput.h"

struct DllFace {
    bool hasSymbol = false;
    Pixels symbol;                                          // the bitmap ImagCompo hands out, at its own size
    std::vector<std::pair<uint16_t, std::wstring>> titles;  // each language that answered with a title of its own
    std::vector<uint16_t> englishIn;                        // those that answered with the English title
    std::string problem;                                    // why the report gave no symbol, else empty
};

// One face per DLL of the run, in its order; a DLL the check could not
// load gets none, with the reason. At most `jobs` reports run at once.
std::vector<DllFace> fetchFaces(const CheckRun& run, unsigned jobs);

// The page: `faces` in the order of the run's DLLs.
std::string checkHtml(const CheckRun& run, const std::vector<DllFace>& faces);
