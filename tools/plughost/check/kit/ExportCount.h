// The export count in prose: "seventeen", from the export table, for the rules' words.
#pragma once

#include <string>

// FerolindeExportCount in words ("seventeen"; "Seventeen" with `capital`),
// in digits where no word is kept for it.
std::string exportCountInWords(bool capital = false);
