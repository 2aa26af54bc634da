#include "SymbolPicture.h"

#include "Console.h"

#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

template <typename Interface> struct ComReference {
    Interface* pointer = nullptr;
    ~ComReference()
    {
        if (pointer != nullptr)
            pointer->Release();
    }
    Interface** out() { return &pointer; }
    Interface* operator->() const { return pointer; }
};

// A Win32 error inside an HRESULT gives the system's own message: 0x80070070 has facility 7,
// FACILITY_WIN32, and code 0x70, which is 112. Other results name the step and the code.
std::wstring failed(const wchar_t* step, HRESULT result)
{
    if (HRESULT_FACILITY(result) == FACILITY_WIN32)
        return systemMessage(HRESULT_CODE(result));
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(result));
    return std::wstring(step) + L" failed (" + code + L")";
}

// Why a file could not be opened for writing, in the words a user looks for.
std::wstring whyNotOpened(const std::wstring& path, HRESULT result)
{
    const size_t separator = path.find_last_of(L"\\/");
    const std::wstring folder = separator == std::wstring::npos ? L"." : path.substr(0, separator + 1);
    const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return L"the folder does not exist";
    // Tested before the access error, because opening a folder for writing is also answered with
    // ERROR_ACCESS_DENIED.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return L"it is a folder";
    if (result == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))
        return L"permission denied";
    return failed(L"opening the file", result);
}

}  // namespace

std::wstring savePicture(const Pixels& pixels, int scale, PictureFormat format, const std::wstring& path)
{
    const UINT width = static_cast<UINT>(pixels.width * scale);
    const UINT height = static_cast<UINT>(pixels.height * scale);
    const UINT stride = (width * 3 + 3) & ~3u;
    std::vector<BYTE> bgr(static_cast<size_t>(stride) * height);
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            const uint32_t rgb = pixels.at(static_cast<int>(x) / scale, static_cast<int>(y) / scale);
            BYTE* pixel = &bgr[static_cast<size_t>(y) * stride + x * 3];
            pixel[0] = static_cast<BYTE>(rgb);
            pixel[1] = static_cast<BYTE>(rgb >> 8);
            pixel[2] = static_cast<BYTE>(rgb >> 16);
        }

    ComReference<IWICImagingFactory> factory;
    HRESULT result =
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.out()));
    if (FAILED(result))
        return failed(L"creating the imaging factory", result);

    ComReference<IWICBitmap> source;
    result = factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat24bppBGR, stride,
                                             static_cast<UINT>(bgr.size()), bgr.data(), source.out());
    if (FAILED(result))
        return failed(L"creating the bitmap", result);

    ComReference<IWICStream> stream;
    result = factory->CreateStream(stream.out());
    if (SUCCEEDED(result))
        result = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE);
    if (FAILED(result))
        return whyNotOpened(path, result);

    ComReference<IWICBitmapEncoder> encoder;
    result = factory->CreateEncoder(format == PictureFormat::Png ? GUID_ContainerFormatPng : GUID_ContainerFormatBmp,
                                    nullptr, encoder.out());
    if (FAILED(result))
        return failed(L"creating the encoder", result);
    result = encoder->Initialize(stream.pointer, WICBitmapEncoderNoCache);
    if (FAILED(result))
        return failed(L"starting the encoder", result);

    ComReference<IWICBitmapFrameEncode> frame;
    ComReference<IPropertyBag2> options;
    result = encoder->CreateNewFrame(frame.out(), options.out());
    if (SUCCEEDED(result))
        result = frame->Initialize(options.pointer);
    if (SUCCEEDED(result))
        result = frame->SetSize(width, height);
    WICPixelFormatGUID frameFormat = GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(result))
        result = frame->SetPixelFormat(&frameFormat);
    // WriteSource converts when the encoder settled on another pixel format.
    if (SUCCEEDED(result))
        result = frame->WriteSource(source.pointer, nullptr);
    if (SUCCEEDED(result))
        result = frame->Commit();
    if (SUCCEEDED(result))
        result = encoder->Commit();
    if (FAILED(result))
        return failed(L"encoding", result);
    return L"";
}

namespace {

double luminance(uint32_t rgb)
{
    return 0.299 * ((rgb >> 16) & 0xFF) + 0.587 * ((rgb >> 8) & 0xFF) + 0.114 * (rgb & 0xFF);
}

// Plain characters: each colour gets one character, darker colours denser ones.
std::map<uint32_t, char> plainCharacters(const Pixels& pixels)
{
    std::vector<uint32_t> colours(pixels.rgb);
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    // Colours of equal luminance keep their numeric order from the first sort, so the same picture
    // gets the same characters each time.
    std::stable_sort(colours.begin(), colours.end(),
                     [](uint32_t a, uint32_t b) { return luminance(a) < luminance(b); });
    static const char ramp[] = "#@%*+=-:. ";
    const size_t steps = sizeof ramp - 2;  // the last index
    std::map<uint32_t, char> characters;
    for (size_t i = 0; i < colours.size(); ++i) {
        // Spreads the colours over indices 0 to 9: three colours get 0, 4 and 9, that is #, + and
        // a blank. A single colour takes index 0, since the formula would divide by zero. With
        // more than ten colours, some neighbours share a character.
        const size_t at = colours.size() == 1 ? 0 : i * steps / (colours.size() - 1);
        characters[colours[i]] = ramp[at];
    }
    return characters;
}

bool isConnectionPoint(const std::vector<ConnectionPoint>& points, int x, int y)
{
    for (const ConnectionPoint& point : points)
        if (point.x == x && point.y == y)
            return true;
    return false;
}

}  // namespace

std::vector<std::string> symbolPreview(const Pixels& pixels, const std::vector<ConnectionPoint>& points, bool colour)
{
    std::vector<std::string> lines;
    const std::map<uint32_t, char> characters = plainCharacters(pixels);
    char escape[64];
    for (int y = 0; y < pixels.height; ++y) {
        std::string line;
        uint32_t background = 0xFFFFFFFF;  // none yet
        for (int x = 0; x < pixels.width; ++x) {
            const uint32_t rgb = pixels.at(x, y);
            const bool point = isConnectionPoint(points, x, y);
            if (colour) {
                // Background in the pixel's colour; a point in bold bright green.
                if (rgb != background) {
                    std::snprintf(escape, sizeof escape, "\x1b[48;2;%u;%u;%um", (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF,
                                  rgb & 0xFF);
                    line += escape;
                    background = rgb;
                }
                line += point ? "\x1b[1;38;2;0;255;0m<>\x1b[22;39m" : "  ";
            } else if (point) {
                line += "<>";
            } else {
                line.append(2, characters.at(rgb));
            }
        }
        if (colour)
            line += "\x1b[0m";
        lines.push_back(line + "\n");
    }

    std::string legend;
    if (!colour)
        for (const auto& entry : characters) {
            std::snprintf(escape, sizeof escape, "%s'%c%c' #%06X", legend.empty() ? "" : "  ", entry.second,
                          entry.second, static_cast<unsigned>(entry.first));
            legend += escape;
        }
    legend += legend.empty() ? "<> connection point" : "  <> connection point";
    lines.push_back(legend + "\n");
    return lines;
}
