/*
 * Turns the header record of an open file into UTF-8 texts and plain numbers: ReadHeader fetches
 * the record and frees its strings, and RenderHeader makes the copies that outlive it.
 */
#include "header_text.h"

#include <optional>

#include "utf_conversion.h"

namespace kivclient {
namespace {

// The view borrows the BSTR's characters, so it must not outlive the string.
std::u16string_view Units(BSTR text)
{
    return text == nullptr ? std::u16string_view() : kivutf::View(text, SysStringLen(text));
}

std::string Text(BSTR text) { return kivutf::ToUtf8(Units(text)); }

}  // namespace

HeaderText RenderHeader(const KIVFile_HeaderData& data, NameAs nameAs)
{
    HeaderText h;
    std::optional<std::string> name;
    if (nameAs == NameAs::FileName) name = kivutf::FileNameToUtf8(Units(data.eyedat_file_name));
    // name is empty in text mode and also when the file-name conversion gives no result; both fall
    // back to the text form.
    h.eyedat_file_name = name ? *name : Text(data.eyedat_file_name);
    h.version = data.version;
    h.system_type = Text(data.system_type);
    h.monocular_or_binocular = Text(data.monocular_or_binocular);
    h.eyd_or_ehd = Text(data.eyd_or_ehd);
    h.update_rate = data.update_rate;
    h.distance_units = Text(data.distance_units);
    h.angle_units = Text(data.angle_units);
    h.user_description = Text(data.user_description);
    h.creation_time = Text(data.creation_time);
    h.number_of_segments = data.number_of_segments;
    h.number_of_overtimes = data.number_of_overtimes;
    return h;
}

HRESULT ReadHeader(IKIVFile* file, HeaderText& out, NameAs nameAs)
{
    // Zeroed first, so that a string GetFileInfo leaves unset is null, which SysFreeString
    // ignores. The guard below frees on every way out, a failed call or an exception included.
    KIVFile_HeaderData data = {};
    const HRESULT hr = file->GetFileInfo(&data);
    struct FreeTexts {
        KIVFile_HeaderData& data;
        ~FreeTexts()
        {
            for (BSTR text : {data.eyedat_file_name, data.system_type, data.monocular_or_binocular, data.eyd_or_ehd,
                              data.distance_units, data.angle_units, data.user_description, data.creation_time}) {
                SysFreeString(text);
            }
        }
    } freeTexts{data};
    // On failure out keeps what it held before.
    if (SUCCEEDED(hr)) out = RenderHeader(data, nameAs);
    return hr;
}

}  // namespace kivclient
