// Typed columns filled from record arrays without any Python object: one buffer of fixed-size
// elements per numeric item, and code points with their lengths per text item. The binding
// turns each column into one numpy array at the end.
#pragma once
#include <KIVFileLib2.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "column_storage.h"

namespace kivpy {

// The element size a VARIANT type is stored with in a column, 0 for a text and -1 for a type
// that has no column.
int ElementSize(VARTYPE vt);
// "I4", "R4", "BSTR", ... for messages; "VT<n>" for others.
std::u16string TypeName(VARTYPE vt);

// A column is filled row by row: the values of a row are staged first and become part of the
// column when the row is committed, so that a row found to lie outside a read window costs
// nothing to drop. Append stages and commits in one step.
class Column {
public:
    // A column whose type is taken from its first staged value.
    explicit Column(std::u16string name, size_t capacity = 0);
    Column(VARTYPE vt, std::u16string name, size_t capacity);
    VARTYPE Type() const { return m_vt; }
    // Appends one value; false when its type differs from the column's.
    bool Append(const VARIANT& value);
    // Stages the value of the next row; false when its type differs from the column's (or has
    // no column). A value staged again replaces the one before.
    inline bool Stage(const VARIANT& value);
    bool StageBool(bool value) { return StageNumber(VT_BOOL, static_cast<unsigned char>(value ? 1 : 0)); }
    bool StageI1(CHAR value) { return StageNumber(VT_I1, value); }
    bool StageI4(LONG value) { return StageNumber(VT_I4, value); }
    bool StageR8(double value) { return StageNumber(VT_R8, value); }
    // Stages a value of a numeric type as the type holds it.
    template <typename T>
    bool StageNumber(VARTYPE vt, T value)
    {
        if (vt != m_vt && !TakeType(vt)) return false;
        PutNumber(value);
        return true;
    }
    // The same for a column whose type is known to be the value's (T must be its element type).
    template <typename T>
    void PutNumber(T value)
    {
        if (m_size >= m_rows) Grow();
        std::memcpy(m_storage->Data() + m_size * sizeof value, &value, sizeof value);
    }
    // Gives the column its type unless it has one; false when it has another.
    bool Typed(VARTYPE vt) { return vt == m_vt || TakeType(vt); }
    bool StageText(const char16_t* text, size_t length);
    // The staged value becomes the column's last row. Every column of a table commits each row.
    void Commit()
    {
        if (m_vt == VT_BSTR) {
            m_textEnds.resize(m_size);
            m_textEnds.push_back(m_pointCount);
        }
        ++m_size;
    }
    size_t Size() const { return m_size; }

    // A run of rows is written in place, one column at a time: RunRows gives room for count
    // rows behind the last committed one (null when vt is not the column's type), text columns
    // take theirs with PutRunText, and CommitRun(count) makes them the column's. A run that is
    // not committed is dropped by the next staged value or run.
    unsigned char* RunRows(VARTYPE vt, size_t count)
    {
        if (vt != m_vt && !TakeType(vt)) return nullptr;
        if (m_elementSize <= 0) return nullptr;
        while (m_rows - m_size < count) Grow();
        return m_storage->Data() + m_size * static_cast<size_t>(m_elementSize);
    }
    bool BeginTextRun();
    void PutRunText(const char16_t* text, size_t length);
    void CommitRun(size_t count) { m_size += count; }

    // Numeric columns: m_size elements of ElementSize(Type()) bytes.
    const unsigned char* Data() const { return m_storage ? m_storage->Data() : nullptr; }
    // Hands the storage to the caller (for a text column, its code points); the column is left
    // empty.
    std::unique_ptr<ColumnStorage> ReleaseStorage();
    // Text columns: the code points of all committed texts one after the other, and where
    // each ends.
    std::u32string_view CodePoints() const
    {
        return m_storage ? std::u32string_view(Points(), CommittedTextEnd()) : std::u32string_view();
    }
    // Where each committed text ends.
    std::vector<size_t> TextEnds() const
    {
        return std::vector<size_t>(m_textEnds.begin(), m_textEnds.begin() + static_cast<std::ptrdiff_t>(m_size));
    }
    size_t TextEnd(size_t row) const { return m_textEnds[row]; }
    size_t LongestText() const;
    const std::u16string& Name() const { return m_name; }

private:
    bool TakeType(VARTYPE vt);
    void Grow();
    size_t CommittedTextEnd() const { return m_size == 0 ? 0 : m_textEnds[m_size - 1]; }
    // Drops the code points and ends of texts that no committed row holds.
    void DropUncommittedTexts()
    {
        m_textEnds.resize(m_size);
        m_pointCount = CommittedTextEnd();
    }
    char32_t* Points() const { return reinterpret_cast<char32_t*>(m_storage->Data()); }
    // Room for more code points behind the last one; the storage of a text column is made at
    // its first text, for the column's capacity of rows as long as that text.
    char32_t* PointRoom(size_t more);

    VARTYPE m_vt;
    std::u16string m_name;
    int m_elementSize;
    size_t m_capacity;
    size_t m_size = 0;
    size_t m_rows = 0;  // rows that m_storage has room for
    // Not cleared when allocated: every row is written before it is committed. A text column
    // keeps its code points here, one text after the other.
    std::unique_ptr<ColumnStorage> m_storage;
    size_t m_pointCount = 0;
    size_t m_pointRoom = 0;
    // Where each text ends: those of the committed rows, then those of a run being written.
    std::vector<size_t> m_textEnds;
};

bool Column::Stage(const VARIANT& value)
{
    switch (value.vt) {
    case VT_BOOL: return StageBool(value.boolVal != VARIANT_FALSE);
    case VT_I1: return StageNumber(VT_I1, value.cVal);
    case VT_UI1: return StageNumber(VT_UI1, value.bVal);
    case VT_I2: return StageNumber(VT_I2, value.iVal);
    case VT_UI2: return StageNumber(VT_UI2, value.uiVal);
    case VT_I4: return StageNumber(VT_I4, value.lVal);
    case VT_UI4: return StageNumber(VT_UI4, value.ulVal);
    case VT_R4: return StageNumber(VT_R4, value.fltVal);
    case VT_R8: return StageNumber(VT_R8, value.dblVal);
    case VT_BSTR: return StageText(value.bstrVal, value.bstrVal != nullptr ? SysStringLen(value.bstrVal) : 0);
    default: return false;
    }
}

// Writes the code points of UTF-16 text to out, which has room for length of them, and gives
// their number; a lone surrogate is kept as its own code point.
size_t PutCodePoints(const char16_t* text, size_t length, char32_t* out);

}  // namespace kivpy
