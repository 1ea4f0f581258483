/*
 * Makes, copies and frees header records whose text fields are BSTRs owned by the record. Making
 * and copying both null the text fields first and then allocate one by one, so a failure at any
 * point can release exactly what was allocated.
 */
#include "header_record.h"

#include "text_conversion.h"

namespace {

// Copying and freeing both walk this table. A BSTR field left out of it would be shared between a
// header and its copy, and not freed here.
BSTR KIVFile_HeaderData::*const kTextFields[] = {
    &KIVFile_HeaderData::eyedat_file_name, &KIVFile_HeaderData::system_type,
    &KIVFile_HeaderData::monocular_or_binocular, &KIVFile_HeaderData::eyd_or_ehd,
    &KIVFile_HeaderData::distance_units,   &KIVFile_HeaderData::angle_units,
    &KIVFile_HeaderData::user_description, &KIVFile_HeaderData::creation_time,
};

// A copy with the exact length, so a name holding zeros stays whole; null stays null.
HRESULT CopyText(BSTR text, BSTR* out)
{
    *out = nullptr;
    if (text == nullptr) return S_OK;
    *out = SysAllocStringLen(text, SysStringLen(text));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

void FreeHeaderTexts(KIVFile_HeaderData* header)
{
    // SysFreeString ignores null, so a half-filled header is fine, and nulling each field makes a
    // second call harmless.
    for (BSTR KIVFile_HeaderData::*field : kTextFields) {
        SysFreeString(header->*field);
        header->*field = nullptr;
    }
}

// Overwrites the record without freeing texts it already holds. After a failure the text fields
// are null again.
HRESULT MakeVistrelHeader(BSTR filename, KIVFile_HeaderData* header)
{
    *header = KIVFile_HeaderData{};
    header->version = 602;
    header->update_rate = 30;
    header->number_of_segments = 1;
    header->number_of_overtimes = 0;
    // The fixed texts are 8-bit texts, widened like every narrow text; the empty ones are
    // empty texts, not null.
    HRESULT hr = CopyText(filename, &header->eyedat_file_name);
    if (SUCCEEDED(hr)) hr = NarrowToBstr("Vistrel", &header->system_type);
    if (SUCCEEDED(hr)) hr = NarrowToBstr("monocular", &header->monocular_or_binocular);
    if (SUCCEEDED(hr)) hr = NarrowToBstr("EYD", &header->eyd_or_ehd);
    if (SUCCEEDED(hr)) hr = NarrowToBstr("", &header->distance_units);
    if (SUCCEEDED(hr)) hr = NarrowToBstr("", &header->angle_units);
    if (SUCCEEDED(hr)) hr = NarrowToBstr("Vistrel Data File", &header->user_description);
    if (SUCCEEDED(hr)) hr = NarrowToBstr("", &header->creation_time);
    if (FAILED(hr)) FreeHeaderTexts(header);
    return hr;
}

HRESULT CopyHeader(const KIVFile_HeaderData& header, KIVFile_HeaderData* copy)
{
    *copy = header;
    // The assignment above copied the source's pointers. Without clearing them all first, a
    // failure at the third text would make the cleanup free the source's remaining five.
    for (BSTR KIVFile_HeaderData::*field : kTextFields) copy->*field = nullptr;
    for (BSTR KIVFile_HeaderData::*field : kTextFields) {
        const HRESULT hr = CopyText(header.*field, &(copy->*field));
        if (FAILED(hr)) {
            FreeHeaderTexts(copy);
            return hr;
        }
    }
    return S_OK;
}
