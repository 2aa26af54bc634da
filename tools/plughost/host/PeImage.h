// A DLL file's PE headers, export table and imports, read from the file
// itself: nothing of it runs, so a broken component cannot harm the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PeExport {
    std::string name;  // empty: exported by ordinal only
    uint32_t ordinal = 0;
};

struct PeImage {
    bool isPe = false;      // MZ and PE signatures and a readable optional header
    uint16_t machine = 0;   // IMAGE_FILE_MACHINE_AMD64 for a 64-bit DLL
    bool pe32Plus = false;  // the 64-bit optional header
    bool isDll = false;     // IMAGE_FILE_DLL
    std::vector<PeExport> exports;
    std::vector<std::string> imports;  // the DLLs it imports from, as named
    std::vector<std::string> delayImports;
    std::string problem;  // why it is no PE file, in one line
};

PeImage readPeImage(const std::wstring& path);

// The file's SHA-256 as 64 lowercase hex digits; empty if it cannot be read.
std::string fileSha256(const std::wstring& path);
