// The page for a person: each DLL a row, its symbol first.
#include "CheckHtml.h"

#include <algorithm>

#include "Console.h"
#include "OutputParts.h"
#include "Report.h"

namespace {

// Appends the low `bytes` bytes of value, lowest first, whatever the byte order of the machine: 54
// in 4 bytes is 36 00 00 00 in hex. `bytes` may be 4 at the most, because shifting a uint32_t by
// 32 bits is undefined.
void addLittleEndian(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The pixels as a 24-bit BMP file, which every browser decodes.
std::string bmpFile(const Pixels& pixels)
{
    // A BMP row fills a multiple of 4 bytes: 16 pixels need 48 and get 48, 17 need 51 and get 52.
    // The sizes in the header and the padding of the rows both rest on this value.
    const uint32_t stride = (static_cast<uint32_t>(pixels.width) * 3 + 3) & ~3u;
    const uint32_t imageBytes = stride * static_cast<uint32_t>(pixels.height);
    // The file header takes 14 bytes and the info header 40. The fields written below add up to
    // exactly that, and the pixels start right after them.
    const uint32_t headerBytes = 14 + 40;
    std::string out = "BM";
    addLittleEndian(out, headerBytes + imageBytes, 4);
    addLittleEndian(out, 0, 4);
    addLittleEndian(out, headerBytes, 4);
    addLittleEndian(out, 40, 4);  // BITMAPINFOHEADER
    addLittleEndian(out, static_cast<uint32_t>(pixels.width), 4);
    addLittleEndian(out, static_cast<uint32_t>(pixels.height), 4);  // bottom row first
    // One colour plane, then 24 bits a pixel.
    addLittleEndian(out, 1, 2);
    addLittleEndian(out, 24, 2);
    addLittleEndian(out, 0, 4);  // BI_RGB
    addLittleEndian(out, imageBytes, 4);
    // BMP counts in pixels a metre: 72 / 0.0254 is 2834.6, rounded up.
    addLittleEndian(out, 2835, 4);  // 72 dots an inch
    addLittleEndian(out, 2835, 4);
    // No palette, since 24-bit pixels hold their colours themselves.
    addLittleEndian(out, 0, 4);
    addLittleEndian(out, 0, 4);
    // A positive height in the header means that the bottom row comes first, so y counts down;
    // counting up would show the symbol upside down.
    for (int y = pixels.height - 1; y >= 0; --y) {
        const size_t rowStart = out.size();
        for (int x = 0; x < pixels.width; ++x)
            addLittleEndian(out, pixels.at(x, y), 3);  // 0xRRGGBB as B, G, R
        // Fills the row up to the stride: at width 17, one zero byte after the 51 of the pixels.
        out.append(stride - (out.size() - rowStart), '\0');
    }
    return out;
}

// Three bytes make four digits of 6 bits, and a short last group is filled up with =. The two
// bytes BM give the group 0x424D00, the digits 16, 36 and 52, and so Qk0=.
std::string base64(const std::string& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Goes through unsigned char first: a plain char may be signed, and a byte such as 0xFF
        // would then spread ones over the whole group.
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(group >> 18) & 63];
        out += digits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return out;
}

// The symbol at its own size, and enlarged with its pixels kept square.
std::string symbolCell(const DllFace& face)
{
    if (!face.hasSymbol)
        return "<td class=\"symbol none\">no symbol: " + markupEscaped(face.problem) + "</td>";
    const Pixels& pixels = face.symbol;
    // Aims at 160 pixels for the longer side, in whole steps so that the pixels stay square: 32
    // pixels give 5, 16 give 10 cut to 8, and 100 give 1 raised to 2. The longer side must be
    // above zero, as it divides.
    const int scale = std::clamp(160 / std::max(pixels.width, pixels.height), 2, 8);
    // Both images use this one data URI, so the page needs no image file beside it but holds the
    // bytes twice.
    const std::string source = "data:image/bmp;base64," + base64(bmpFile(pixels));
    const std::string size = std::to_string(pixels.width) + " x " + std::to_string(pixels.height);
    return "<td class=\"symbol\"><img class=\"actual\" alt=\"symbol, " + size + "\" width=\"" +
           std::to_string(pixels.width) + "\" height=\"" + std::to_string(pixels.height) + "\" src=\"" + source +
           "\"> <img class=\"enlarged\" alt=\"symbol, " + std::to_string(scale) + " times\" width=\"" +
           std::to_string(pixels.width * scale) + "\" height=\"" + std::to_string(pixels.height * scale) + "\" src=\"" +
           source + "\"><div class=\"note\">" + size + " pixels</div></td>";
}

// A language for which languageName gives null is shown by its number, as in "language 9999".
std::string languageText(uint16_t language)
{
    const char* name = languageName(language);
    return markupEscaped(name != nullptr ? name : "language " + std::to_string(language));
}

// Without titles the cell gets nothing, not even the note on englishIn. The numbers go in
// unescaped, as digits hold no markup; the titles are escaped.
std::string titlesList(const DllFace& face)
{
    if (face.titles.empty())
        return "";
    std::string out = "<ul class=\"titles\">";
    for (const auto& [language, title] : face.titles)
        out += "<li data-language=\"" + std::to_string(language) + "\"><span class=\"language\">" +
               languageText(language) + "</span> " + markupEscaped(utf8(title)) + "</li>";
    out += "</ul>";
    if (!face.englishIn.empty()) {
        out += "<div class=\"note\">the English title in";
        // A space goes before the first language and a comma before the later ones, as in "the
        // English title in German, French".
        for (size_t i = 0; i < face.englishIn.size(); ++i)
            out += (i == 0 ? " " : ", ") + languageText(face.englishIn[i]);
        out += "</div>";
    }
    return out;
}

// A rule that did not pass: its verdict, its first failure or its reason, its repeat line.
std::string ruleItem(const CheckRun& run, const DllCheck& dll, const RuleResult& result)
{
    // verdictName serves as data-verdict and as the end of the class v-..., which Style colours,
    // so the verdict names and the selectors in Style have to stay in step. The text shown comes
    // from shownVerdict instead. The dl opened here takes dt and dd pairs from the branches below
    // and is closed on return.
    std::string out = "<li class=\"rule\" data-rule=\"" + markupEscaped(result.rule->id) + "\" data-verdict=\"" +
                      verdictName(result.verdict) + "\"><span class=\"verdict v-" + verdictName(result.verdict) +
                      "\">" + markupEscaped(shownVerdict(result)) + "</span> <code>" + markupEscaped(result.rule->id) +
                      "</code> <span class=\"level\">" + levelName(result.rule->level) + "</span><dl>";
    if (!result.baselineReason.empty())
        out += "<dt>baseline</dt><dd>" + markupEscaped(result.baselineReason) + "</dd>";
    if (hasFailures(result)) {
        const RuleFailure& first = result.failures.front();
        out += "<dt>called</dt><dd>" + markupEscaped(first.called) + "</dd><dt>happened</dt><dd>" +
               markupEscaped(first.happened) + "</dd><dt>expected</dt><dd>" + markupEscaped(first.expected) + "</dd>";
        // failureCount includes the failure shown above, so 2 reads as "and 1 more failure" and 5
        // as "and 4 more failures".
        if (result.failureCount > 1)
            out += "<dt></dt><dd class=\"note\">and " + std::to_string(result.failureCount - 1) +
                   (result.failureCount == 2 ? " more failure" : " more failures") + "</dd>";
    }
    if (!result.reason.empty())
        out += "<dt>what</dt><dd>" + markupEscaped(result.reason) + "</dd>";
    if (showsRepeat(result))
        out += "<dt>repeat</dt><dd><code class=\"repeat\">" +
               markupEscaped(repeatCommand(dll.asTyped, *result.rule, settingsOfRun(run.settings, result))) +
               "</code></dd>";
    return out + "</dl></li>";
}

// The pieces are joined without a separator, so the space after the last td.symbol has to stay: it
// makes the selector td.symbol img, an image inside the cell. The floated dt and the margin of dd
// put names and values side by side. Of the two image-rendering values a browser uses the last one
// it knows.
const char Style[] =
    "body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222}"
    "h1{font-size:1.3em}table{border-collapse:collapse;width:100%}"
    "th,td{border-top:1px solid #ccc;padding:.6em;text-align:left;vertical-align:top}"
    "td.symbol{white-space:nowrap}td.symbol.none{white-space:normal;max-width:16em}td.symbol "
    "img{vertical-align:top;margin-right:.6em}"
    "img.enlarged{image-rendering:pixelated;image-rendering:crisp-edges;border:1px solid #ddd}"
    ".note,.language,.level{color:#666;font-size:.9em}ul{margin:.3em 0;padding-left:1.2em}"
    "ul.rules{list-style:none;padding:0}li.rule{margin-bottom:.6em}dl{margin:.2em 0 0 1em}"
    "dt{float:left;clear:left;width:5.5em;color:#666}dd{margin-left:6em}"
    "td{overflow-wrap:anywhere}code.repeat{word-break:break-all}.verdict{font-weight:bold}"
    ".v-PASSED,.v-XFAIL{color:#176f2c}.v-FAILED,.v-CRASHED,.v-HUNG,.v-XPASS{color:#b00020}"
    ".v-WARNING,.v-ERROR,.v-INTERRUPTED{color:#a05a00}";

}  // namespace

// Builds the page as one string: the run's settings, its verdict and summary, then a table row per
// DLL. `faces` goes with run.dlls by position, so both must be in the same order. The data-status
// attributes hold the exit statuses as plain numbers beside the text for the reader.
std::string checkHtml(const CheckRun& run, const std::vector<DllFace>& faces)
{
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>plughost check</title>"
        "<style>" +
        std::string(Style) + "</style></head><body>\n";
    // Without a Wine version the line starts at the seed, as in "seed 7, level 2".
    out += "<h1>plughost check " + markupEscaped(run.plughostVersion) + "</h1><p class=\"note\">" +
           (run.wineVersion.empty() ? "" : "under Wine " + markupEscaped(run.wineVersion) + ", ") + "seed " +
           std::to_string(run.settings.seed) + ", level " + std::to_string(run.settings.level) + "</p>\n";
    out += "<p id=\"verdict\" data-status=\"" + std::to_string(runExitStatus(run)) + "\">" +
           markupEscaped(verdictLine(run)) +
           "</p><p class=\"note\">Summary: " + markupEscaped(summaryLine(countsOf(run))) + "</p>\n";
    out += "<table><thead><tr><th>Symbol</th><th>DLL</th><th>Verdict</th><th>Not passed</th></tr></thead><tbody>\n";
    for (size_t i = 0; i < run.dlls.size(); ++i) {
        const DllCheck& dll = run.dlls[i];
        // `faces` may be shorter than run.dlls; a DLL past its end gets a default DllFace. The
        // conditional makes a temporary, which the const reference keeps alive to the end of the
        // loop body.
        const DllFace& face = i < faces.size() ? faces[i] : DllFace{};
        const std::string verdict = dllVerdict(dll, run.strict);
        // Paths and problems may hold characters such as & that mean something in HTML, hence
        // markupEscaped around them, in attributes as well as in text.
        out += "<tr class=\"dll\" data-path=\"" + markupEscaped(utf8(dll.asTyped)) + "\" data-status=\"" +
               std::to_string(dllExitStatus(dll, run.strict)) + "\">" + symbolCell(face) + "<td><code class=\"path\">" +
               markupEscaped(utf8(dll.asTyped)) + "</code>" + titlesList(face) + "</td><td class=\"verdict\">" +
               markupEscaped(verdict) +
               (dll.problem.empty() ? "" : "<div class=\"note\">" + markupEscaped(dll.problem) + "</div>") +
               "</td><td><ul class=\"rules\">";
        // Rules that notPassed turns down are left out, so the list of a DLL can be empty.
        for (const RuleResult& result : dll.results)
            if (notPassed(result))
                out += ruleItem(run, dll, result);
        out += "</ul></td></tr>\n";
    }
    return out + "</tbody></table>\n</body></html>\n";
}
