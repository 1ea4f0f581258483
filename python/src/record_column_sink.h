// Takes the records of a Mirvex file straight from the reader's blocks into columns, without
// a record array per record: the reader hands each value to this sink as it would write it
// into the array, so the columns hold exactly the values that ReadDataRecord gives.
#pragma once
#include <KIVFileLib2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "byte_cursor.h"
#include "column_builder.h"
#include "mirvex_types.h"
#include "stored_values.h"
#include "time_text.h"

namespace kivpy {

class RecordColumnSink {
public:
    // One column per reported item, in item order.
    explicit RecordColumnSink(std::vector<Column>& columns) : m_columns(columns) {}

    // The reader's side.
    HRESULT Begin(size_t length)
    {
        m_mismatch = false;
        m_runRows = 0;
        return length == m_columns.size() ? S_OK : E_UNEXPECTED;
    }
    void SetI1(size_t i, CHAR v) { Note(i, VT_I1, m_columns[i].StageI1(v)); }
    void SetBool(size_t i, bool v) { Note(i, VT_BOOL, m_columns[i].StageBool(v)); }
    void SetR8(size_t i, double v) { Note(i, VT_R8, m_columns[i].StageR8(v)); }
    void SetI4(size_t i, LONG v)
    {
        if (i == 0) m_segment = v;
        if (i == 1) m_field = v;
        Note(i, VT_I4, m_columns[i].StageI4(v));
    }
    HRESULT SetTimeText(size_t i, double seconds)
    {
        OLECHAR text[20];
        const int length = FormatTimeText(seconds, text);
        Note(i, VT_BSTR, m_columns[i].StageText(text, static_cast<size_t>(length)));
        return S_OK;
    }
    HRESULT SetStoredValues(size_t first, const std::vector<StoredValuePlan>& plans, const uint8_t* bytes)
    {
        // The plans are the file's, the same for every record; a column of a value taken from
        // its bytes has the value's type from the first record on.
        if (m_stored.size() != plans.size()) PlanStoredValues(first, plans);
        for (size_t j = 0; j < plans.size(); ++j) {
            const StoredColumn& stored = m_stored[j];
            const uint8_t* b = bytes + stored.offset;
            if (stored.kind == Kind::General) {
                VARIANT value;
                value.vt = VT_EMPTY;
                uint16_t skipCount = 0;
                const HRESULT hr = StoredBytesToVariant(plans[j], b, &value, &skipCount);
                if (FAILED(hr)) return hr;
                StageStored(first + j, value);
                continue;
            }
            Column& column = m_columns[first + j];
            WithDecoder(stored.kind, stored.scale, [&](auto, auto decode) { column.PutNumber(decode(b)); });
        }
        return S_OK;
    }
    HRESULT SetStoredFromBody(size_t i, const MirvexDataItem& item, ByteCursor& body, uint16_t* skipCount)
    {
        VARIANT value;
        value.vt = VT_EMPTY;
        const HRESULT hr = StoredValueToVariant(item, body, &value, skipCount);
        if (SUCCEEDED(hr)) StageStored(i, value);
        return hr;
    }

    // The reader's side of a run of records, written one column at a time.
    bool BeginRun(size_t length, const std::vector<StoredValuePlan>& plans)
    {
        m_mismatch = false;
        m_runRows = 0;
        if (length != m_columns.size()) return false;
        // Values that take the VARIANT conversion are read record by record.
        for (const StoredValuePlan& plan : plans) {
            if (KindOf(plan) == Kind::General) return false;
        }
        return true;
    }
    template <typename T, typename ValueOf>
    void FillRun(size_t i, VARTYPE vt, size_t count, ValueOf valueOf)
    {
        m_runRows = count;
        unsigned char* rows = m_columns[i].RunRows(vt, count);
        if (rows == nullptr) return Note(i, vt, false);
        for (size_t r = 0; r < count; ++r) {
            const T value = valueOf(r);
            std::memcpy(rows + r * sizeof value, &value, sizeof value);
        }
    }
    template <typename SecondsOf>
    HRESULT FillTimeTextRun(size_t i, size_t count, SecondsOf secondsOf)
    {
        m_runRows = count;
        Column& column = m_columns[i];
        if (!column.BeginTextRun()) {
            Note(i, VT_BSTR, false);
            return S_OK;
        }
        for (size_t r = 0; r < count; ++r) {
            OLECHAR text[20];
            const int length = FormatTimeText(secondsOf(r), text);
            column.PutRunText(text, static_cast<size_t>(length));
        }
        return S_OK;
    }
    HRESULT SetStoredRun(size_t first, const std::vector<StoredValuePlan>& plans, const uint8_t* bytes,
                         size_t stride, size_t count)
    {
        m_runRows = count;
        size_t offset = 0;
        for (size_t j = 0; j < plans.size(); ++j) {
            const StoredValuePlan& plan = plans[j];
            const uint8_t* values = bytes + offset;
            offset += plan.size;
            const VARTYPE vt = plan.scaled ? static_cast<VARTYPE>(VT_R4) : plan.type;
            unsigned char* rows = m_columns[first + j].RunRows(vt, count);
            if (rows == nullptr) {
                Note(first + j, vt, false);
                continue;
            }
            WithDecoder(KindOf(plan), plan.scale, [&](auto element, auto decode) {
                for (size_t r = 0; r < count; ++r) {
                    const decltype(element) value = decode(values + r * stride);
                    std::memcpy(rows + r * sizeof value, &value, sizeof value);
                }
            });
        }
        return S_OK;
    }

    // The walk's side, after a successful read.
    LONG Segment() const { return m_segment; }
    LONG Field() const { return m_field; }
    // A value whose type has no column or differs from its column's: the first such item of
    // the record and the value's type.
    bool Mismatch() const { return m_mismatch; }
    size_t MismatchItem() const { return m_mismatchItem; }
    VARTYPE MismatchType() const { return m_mismatchType; }
    // Makes the record or the run just read the columns' last rows.
    void Commit()
    {
        if (m_runRows > 0) {
            for (Column& column : m_columns) column.CommitRun(m_runRows);
            m_runRows = 0;
            return;
        }
        for (Column& column : m_columns) column.Commit();
    }

private:
    // How a stored value goes into its column: the common types directly from their bytes, any
    // other through the VARIANT conversion.
    enum class Kind { Bool, I1, UI1, I2, UI2, I4, UI4, R4, ScaledI1, ScaledUI1, ScaledI2, ScaledUI2, ScaledI4,
                      ScaledUI4, General };
    struct StoredColumn {
        Kind kind = Kind::General;
        size_t offset = 0;      // of the value's bytes among the block's stored bytes
        float scale = 0.0f;
    };

    static uint16_t Word(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
    static uint32_t Long(const uint8_t* b)
    {
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
    }
    template <typename T>
    static float Scaled(T value, float scale)
    {
        return static_cast<float>(static_cast<double>(value)) * scale;
    }
    static FLOAT Single(const uint8_t* b)
    {
        const uint32_t bits = Long(b);
        FLOAT value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Calls use(element, decode) with a value of the column's element type for a kind other
    // than General, and the function that takes one value of that kind from its bytes.
    template <typename Use>
    static void WithDecoder(Kind kind, float scale, Use use)
    {
        using B = const uint8_t*;
        switch (kind) {
        case Kind::Bool: use(BYTE{}, [](B b) { return static_cast<BYTE>(b[0] != 0 ? 1 : 0); }); break;
        case Kind::I1: use(CHAR{}, [](B b) { return static_cast<CHAR>(b[0]); }); break;
        case Kind::UI1: use(BYTE{}, [](B b) { return static_cast<BYTE>(b[0]); }); break;
        case Kind::I2: use(SHORT{}, [](B b) { return static_cast<SHORT>(Word(b)); }); break;
        case Kind::UI2: use(USHORT{}, [](B b) { return static_cast<USHORT>(Word(b)); }); break;
        case Kind::I4: use(LONG{}, [](B b) { return static_cast<LONG>(Long(b)); }); break;
        case Kind::UI4: use(ULONG{}, [](B b) { return static_cast<ULONG>(Long(b)); }); break;
        case Kind::R4: use(FLOAT{}, [](B b) { return Single(b); }); break;
        // A scaled integer: through a double, which holds it exactly, then a single times the
        // scale, as the standard conversion does.
        case Kind::ScaledI1: use(FLOAT{}, [scale](B b) { return Scaled(static_cast<CHAR>(b[0]), scale); }); break;
        case Kind::ScaledUI1: use(FLOAT{}, [scale](B b) { return Scaled(b[0], scale); }); break;
        case Kind::ScaledI2: use(FLOAT{}, [scale](B b) { return Scaled(static_cast<SHORT>(Word(b)), scale); }); break;
        case Kind::ScaledUI2: use(FLOAT{}, [scale](B b) { return Scaled(Word(b), scale); }); break;
        case Kind::ScaledI4: use(FLOAT{}, [scale](B b) { return Scaled(static_cast<LONG>(Long(b)), scale); }); break;
        case Kind::ScaledUI4: use(FLOAT{}, [scale](B b) { return Scaled(Long(b), scale); }); break;
        case Kind::General: break;
        }
    }

    void PlanStoredValues(size_t first, const std::vector<StoredValuePlan>& plans)
    {
        m_stored.clear();
        size_t offset = 0;
        for (size_t j = 0; j < plans.size(); ++j) {
            const StoredValuePlan& plan = plans[j];
            StoredColumn stored;
            stored.offset = offset;
            stored.scale = plan.scale;
            stored.kind = KindOf(plan);
            // The type that the value takes (a scaled one becomes a single); a column that
            // has another type already takes the general path, which reports the mismatch.
            const VARTYPE vt = plan.scaled ? static_cast<VARTYPE>(VT_R4) : plan.type;
            if (stored.kind != Kind::General && !m_columns[first + j].Typed(vt)) stored.kind = Kind::General;
            m_stored.push_back(stored);
            offset += plan.size;
        }
    }
    static Kind KindOf(const StoredValuePlan& plan)
    {
        if (plan.size != static_cast<uint8_t>(ElementSize(plan.type))) return Kind::General;
        switch (plan.type) {
        case VT_BOOL: return plan.scaled ? Kind::General : Kind::Bool;
        case VT_I1: return plan.scaled ? Kind::ScaledI1 : Kind::I1;
        case VT_UI1: return plan.scaled ? Kind::ScaledUI1 : Kind::UI1;
        case VT_I2: return plan.scaled ? Kind::ScaledI2 : Kind::I2;
        case VT_UI2: return plan.scaled ? Kind::ScaledUI2 : Kind::UI2;
        case VT_I4: return plan.scaled ? Kind::ScaledI4 : Kind::I4;
        case VT_UI4: return plan.scaled ? Kind::ScaledUI4 : Kind::UI4;
        case VT_R4: return plan.scaled ? Kind::General : Kind::R4;
        default: return Kind::General;
        }
    }

    void StageStored(size_t i, const VARIANT& value) { Note(i, value.vt, m_columns[i].Stage(value)); }
    void Note(size_t i, VARTYPE vt, bool staged)
    {
        if (staged || m_mismatch) return;
        m_mismatch = true;
        m_mismatchItem = i;
        m_mismatchType = vt;
    }

    std::vector<Column>& m_columns;
    std::vector<StoredColumn> m_stored;
    LONG m_segment = 0;
    LONG m_field = 0;
    bool m_mismatch = false;
    size_t m_mismatchItem = 0;
    VARTYPE m_mismatchType = VT_EMPTY;
    size_t m_runRows = 0;  // rows of the run being read; 0 for a single record
};

}  // namespace kivpy
