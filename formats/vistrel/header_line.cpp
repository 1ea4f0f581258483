/*
 * Accepts or rejects a column-name row by substring search and notes its optional columns.
 */
#include "header_line.h"

HeaderColumns TestHeaderLine(std::string_view line)
{
    auto holds = [line](std::string_view word) { return line.find(word) != std::string_view::npos; };
    HeaderColumns columns;
    columns.accepted = holds("Avi TimeStamp") && holds("Frame");
    // A rejected row leaves both column flags false.
    if (columns.accepted) {
        columns.hasVideoColumn = holds("AVI file path");
        columns.hasMouseColumns = holds("Mouse x");
    }
    return columns;
}
