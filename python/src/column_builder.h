// Typed columns that the file object's bulk read fills without any Python object: one buffer
// of fixed-size elements per numeric item, and fixed-width cells per text item, as numpy lays
// out its fixed-width texts. The binding turns each column into one numpy array at the end.
#pragma once
#include <KIVFileLib2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bulk_read.h"
#include "column_storage.h"

namespace kivpy {

// "I4", "R4", "BSTR", ... for messages; "VT<n>" for others.
std::u16string TypeName(VARTYPE vt);

// How text columns hold their texts: code points (numpy "<U"), or bytes (numpy "S"), which
// takes ASCII texts only.
enum class TextForm { CodePoints, Bytes };

class ColumnTable final : public ColumnSink {
public:
    // One column per name; capacity: the rows to make room for at first.
    ColumnTable(const std::vector<std::u16string>& names, size_t capacity, TextForm form);
    ~ColumnTable();
    ColumnTable(const ColumnTable&) = delete;
    ColumnTable& operator=(const ColumnTable&) = delete;

    HRESULT Reserve(const VARTYPE* types, size_t items, size_t count, size_t textWidth) override;
    unsigned char* Rows(size_t item) override;
    void PutText(size_t item, size_t row, const OLECHAR* text, size_t length) override;
    void Commit(size_t rows) override;

    size_t Size() const { return m_size; }
    size_t Count() const { return m_columns.size(); }
    TextForm Form() const { return m_form; }
    VARTYPE Type(size_t item) const;
    const std::u16string& Name(size_t item) const;
    // A type that had no column: the first such item and its type.
    bool Mismatch() const { return m_mismatch; }
    size_t MismatchItem() const { return m_mismatchItem; }
    VARTYPE MismatchType() const { return m_mismatchType; }
    // The last committed row's value of a VT_I4 column; false when there is none.
    bool LastLong(size_t item, LONG* value) const;
    // A text column of bytes was given a text that is not ASCII.
    bool NotAscii(size_t item) const;
    // Hands the column's storage to the caller, laid out as numpy holds an array of its type:
    // numeric elements, or texts in cells of *width units (code points or bytes), the longest
    // text's length (at least 1), padded with zeros. Null for a column without rows. Throws
    // std::bad_alloc.
    std::unique_ptr<ColumnStorage> Release(size_t item, size_t* width);

private:
    struct Column;
    // Bytes of one unit of text.
    size_t Unit() const;
    // New storage for rows rows, texts in cells of width units; the first keep rows stay.
    void Grow(Column& column, size_t rows, size_t width, size_t keep);

    std::vector<std::unique_ptr<Column>> m_columns;
    TextForm m_form;
    size_t m_capacity;
    size_t m_size = 0;
    bool m_typed = false;
    bool m_mismatch = false;
    size_t m_mismatchItem = 0;
    VARTYPE m_mismatchType = VT_EMPTY;
};

// Writes the code points of UTF-16 text to out, which has room for length of them, and gives
// their number; a lone surrogate is kept as its own code point.
size_t PutCodePoints(const char16_t* text, size_t length, char32_t* out);

}  // namespace kivpy
