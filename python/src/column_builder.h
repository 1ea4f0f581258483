// Typed columns filled from record arrays without any Python object: one buffer of fixed-size
// elements per numeric item, and code points with their lengths per text item. The binding
// turns each column into one numpy array at the end.
#pragma once
#include <KIVFileLib2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivpy {

// The element size a VARIANT type is stored with in a column, 0 for a text and -1 for a type
// that has no column.
int ElementSize(VARTYPE vt);
// "I4", "R4", "BSTR", ... for messages; "VT<n>" for others.
std::u16string TypeName(VARTYPE vt);

class Column {
public:
    Column(VARTYPE vt, std::u16string name, size_t capacity);
    VARTYPE Type() const { return m_vt; }
    // Appends one value; false when its type differs from the column's.
    bool Append(const VARIANT& value);
    size_t Size() const { return m_size; }

    // Numeric columns: m_size elements of ElementSize(Type()) bytes.
    const unsigned char* Data() const { return m_data.data(); }
    // Text columns: the code points of all texts one after the other, and where each ends.
    const std::vector<char32_t>& CodePoints() const { return m_codePoints; }
    const std::vector<size_t>& TextEnds() const { return m_textEnds; }
    size_t LongestText() const { return m_longestText; }
    const std::u16string& Name() const { return m_name; }

private:
    VARTYPE m_vt;
    std::u16string m_name;
    int m_elementSize;
    size_t m_size = 0;
    std::vector<unsigned char> m_data;
    std::vector<char32_t> m_codePoints;
    std::vector<size_t> m_textEnds;
    size_t m_longestText = 0;
};

// Code points of UTF-16 text; a lone surrogate is kept as its own code point.
void AppendCodePoints(const char16_t* text, size_t length, std::vector<char32_t>& out);

}  // namespace kivpy
