/*
 * Turns the table's export count into prose by using it as an index into a list of words that runs
 * from zero to twenty. 17 gives "seventeen", while 21 lies past the list and comes out as "21".
 */
#include "ExportCount.h"

#include <cctype>
#include <iterator>

#include "FerolindeExports.h"

std::string exportCountInWords(bool capital)
{
    static const char* const Words[] = {"zero",     "one",      "two",      "three",   "four",    "five",
                                        "six",      "seven",    "eight",    "nine",    "ten",     "eleven",
                                        "twelve",   "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
                                        "eighteen", "nineteen", "twenty"};
    std::string words =
        FerolindeExportCount < std::size(Words) ? Words[FerolindeExportCount] : std::to_string(FerolindeExportCount);
    // The text is never empty, so its first character exists; a digit passes through toupper
    // unchanged.
    if (capital)
        words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
    return words;
}
