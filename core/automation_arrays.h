// The two arrays that cross the interface: item names (VT_BSTR) and records (VT_VARIANT),
// one dimension, lower bound 0.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// A new array of the names, each widened through the ANSI code page.
HRESULT MakeItemNameArray(const std::vector<std::string>& names, SAFEARRAY** out);
// A new array of wide literals, copied as they are.
HRESULT MakeItemNameArray(const OLECHAR* const* names, size_t count, SAFEARRAY** out);

// Builds one record array in place: the VARIANTs are written straight into the array's
// storage, so a record costs the array and its texts and nothing else. The array is
// destroyed unless Release hands it over.
class RecordArray {
public:
    RecordArray() = default;
    ~RecordArray();
    RecordArray(const RecordArray&) = delete;
    RecordArray& operator=(const RecordArray&) = delete;

    // E_OUTOFMEMORY if the array cannot be made.
    HRESULT Create(size_t count);
    size_t Count() const { return m_count; }

    // Each setter writes element i, which must be < Count(); elements start as VT_EMPTY.
    void SetI1(size_t i, CHAR v) { Set(i, VT_I1)->cVal = v; }
    void SetUI1(size_t i, BYTE v) { Set(i, VT_UI1)->bVal = v; }
    void SetI2(size_t i, SHORT v) { Set(i, VT_I2)->iVal = v; }
    void SetUI2(size_t i, USHORT v) { Set(i, VT_UI2)->uiVal = v; }
    void SetI4(size_t i, LONG v) { Set(i, VT_I4)->lVal = v; }
    void SetUI4(size_t i, ULONG v) { Set(i, VT_UI4)->ulVal = v; }
    void SetR4(size_t i, FLOAT v) { Set(i, VT_R4)->fltVal = v; }
    void SetR8(size_t i, DOUBLE v) { Set(i, VT_R8)->dblVal = v; }
    void SetBool(size_t i, bool v) { Set(i, VT_BOOL)->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; }
    // Takes ownership of text (which may be null).
    void SetBstr(size_t i, BSTR text) { Set(i, VT_BSTR)->bstrVal = text; }
    // A narrow text widened through the ANSI code page; E_OUTOFMEMORY if that fails.
    HRESULT SetNarrowText(size_t i, const char* text, size_t length);
    // The time text of a seconds value.
    HRESULT SetTimeText(size_t i, double seconds);
    // Direct access to element i, for conversions done in place.
    VARIANT* At(size_t i) { return &m_data[i]; }

    // Hands the array to the caller.
    SAFEARRAY* Release();

private:
    VARIANT* Set(size_t i, VARTYPE vt)
    {
        VARIANT* v = &m_data[i];
        if (v->vt != VT_EMPTY) VariantClear(v);
        v->vt = vt;
        return v;
    }

    SAFEARRAY* m_array = nullptr;
    VARIANT* m_data = nullptr;
    size_t m_count = 0;
};
