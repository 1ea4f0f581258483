/*
 * Builds the arrays that cross the interface so that a half-filled name array never reaches the
 * caller. Both name functions get a VT_BSTR vector from MakeBstrArray, write into its storage and
 * set the out pointer only when every text is in place. RecordArray works on VARIANTs in the same
 * way: Create, then the setters, then Release to pass on ownership.
 */
#include "automation_arrays.h"

#include <limits>

#include "text_conversion.h"
#include "time_text.h"

namespace {

HRESULT MakeBstrArray(size_t count, SAFEARRAY** array, BSTR** data)
{
    // The vector takes a 32-bit count. Without this test the cast would drop the high bits, and
    // 4294967297 names would get an array of one element.
    if (count > std::numeric_limits<ULONG>::max()) return E_OUTOFMEMORY;
    *array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
    if (*array == nullptr) return E_OUTOFMEMORY;
    *data = static_cast<BSTR*>((*array)->pvData);
    return S_OK;
}

}  // namespace

HRESULT MakeItemNameArray(const std::vector<std::string>& names, SAFEARRAY** out)
{
    *out = nullptr;
    SAFEARRAY* array;
    BSTR* data;
    HRESULT hr = MakeBstrArray(names.size(), &array, &data);
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < names.size(); ++i) {
        hr = NarrowRangeToBstr(names[i].data(), names[i].size(), &data[i]);
        if (FAILED(hr)) {
            // Elements start as null, so this frees the texts stored so far and passes over the
            // rest.
            SafeArrayDestroy(array);
            return hr;
        }
    }
    *out = array;
    return S_OK;
}

HRESULT MakeItemNameArray(const OLECHAR* const* names, size_t count, SAFEARRAY** out)
{
    *out = nullptr;
    SAFEARRAY* array;
    BSTR* data;
    HRESULT hr = MakeBstrArray(count, &array, &data);
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < count; ++i) {
        data[i] = SysAllocString(names[i]);
        if (data[i] == nullptr) {
            SafeArrayDestroy(array);
            return E_OUTOFMEMORY;
        }
    }
    *out = array;
    return S_OK;
}

RecordArray::~RecordArray()
{
    if (m_array != nullptr) SafeArrayDestroy(m_array);
}

HRESULT RecordArray::Create(size_t count)
{
    // A second Create drops the earlier array with its contents. The fields are reset before
    // anything can fail, so a failure leaves Count() at 0.
    if (m_array != nullptr) SafeArrayDestroy(m_array);
    m_array = nullptr;
    m_data = nullptr;
    m_count = 0;
    if (count > std::numeric_limits<ULONG>::max()) return E_OUTOFMEMORY;
    m_array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
    if (m_array == nullptr) return E_OUTOFMEMORY;
    m_data = static_cast<VARIANT*>(m_array->pvData);
    m_count = count;
    return S_OK;
}

HRESULT RecordArray::SetNarrowText(size_t i, const char* text, size_t length)
{
    BSTR value = nullptr;
    HRESULT hr = NarrowRangeToBstr(text, length, &value);
    // Element i is touched only after the conversion succeeded; a failure leaves its old value.
    if (FAILED(hr)) return hr;
    SetBstr(i, value);
    return S_OK;
}

HRESULT RecordArray::SetTimeText(size_t i, double seconds)
{
    BSTR value = nullptr;
    HRESULT hr = MakeTimeText(seconds, &value);
    if (FAILED(hr)) return hr;
    SetBstr(i, value);
    return S_OK;
}

SAFEARRAY* RecordArray::Release()
{
    SAFEARRAY* array = m_array;
    // Forgetting the array keeps the destructor from freeing what the caller now owns. Create must
    // run again before another setter.
    m_array = nullptr;
    m_data = nullptr;
    m_count = 0;
    return array;
}
