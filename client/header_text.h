// The header record of an open file in UTF-8, as every client here shows it: the kivfile
// command, the Python package and the tests' client.
#pragma once
#include <KIVFileLib2.h>

#include <string>

namespace kivclient {

struct HeaderText {
    std::string eyedat_file_name;
    LONG version = 0;
    std::string system_type;
    std::string monocular_or_binocular;
    std::string eyd_or_ehd;
    LONG update_rate = 0;
    std::string distance_units;
    std::string angle_units;
    std::string user_description;
    std::string creation_time;
    LONG number_of_segments = 0;
    LONG number_of_overtimes = 0;
};

// How the file name is written. Text: in the converter's text mode, like every other text
// (what a terminal or a JSON document shows). FileName: in its file-name mode, so that the bytes
// of a name that is not UTF-8 come back as the bytes the system holds (what Python decodes with
// its surrogate escapes); a name that no bytes stand for is written as text.
enum class NameAs { Text, FileName };

// The texts in the converter's text mode, a null text as an empty one.
HeaderText RenderHeader(const KIVFile_HeaderData& data, NameAs nameAs = NameAs::Text);
// GetFileInfo of the file, rendered; the record's texts are freed. Its HRESULT.
HRESULT ReadHeader(IKIVFile* file, HeaderText& out, NameAs nameAs = NameAs::Text);

}  // namespace kivclient
