// What the timed runner and the allocation counter both do with a file: open it, walk its
// records, checksum their values, and read it in bulk into columns made beforehand.
#pragma once
#include <KIVFileLib2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bulk_read.h"

struct Opened {
    HRESULT hr = E_FAIL;
    LONG segments = 0;
    long long records = 0;
    std::vector<std::string> items;
};

Opened OpenFile(IKIVFile* file, const std::string& path);
long long CountRecords(IKIVFile* file, LONG segments);

// A checksum of one column that any peer computes alike, whatever order it sums in: the sum
// modulo 2^32 of each value's 32-bit words (a single's bits, a double's two halves), of an
// integer's value, of a text's UTF-16 units, or of a Boolean's 0 or 1.
void AddToChecksum(uint32_t& sum, const VARIANT& v);
// The checksums as the members of a JSON object named "sums", one per item name.
std::string ChecksumsJson(const std::vector<uint32_t>& sums, const std::vector<std::string>& items);

// Reads every record, segment by segment; with sums, each item's checksum as well.
long long ReadAll(IKIVFile* file, LONG segments, std::vector<uint32_t>* sums = nullptr);

// The types and text lengths of a record: what the VARIANT-array floor makes.
struct Shape {
    std::vector<VARTYPE> types;
    std::vector<UINT> textLengths;
    size_t texts = 0;
};
// The shape of the file's first record; false when it has none.
bool FirstRecordShape(IKIVFile* file, Shape& shape);
// The interface's own cost of one record: the array, its VARIANTs (the value of each its
// place in the record) and their texts, made and destroyed as a reader and its client do.
// With sums, the values made are checksummed before the array goes.
bool MakeAndDestroy(const Shape& shape, const OLECHAR* text, std::vector<uint32_t>* sums = nullptr);

// Columns made before the read, for every record of the file: what the bulk read writes into.
class PreparedColumns final : public ColumnSink {
public:
    explicit PreparedColumns(size_t rows) : m_room(rows) {}
    HRESULT Reserve(const VARTYPE* types, size_t items, size_t count, size_t textWidth) override;
    unsigned char* Rows(size_t item) override { return m_columns[item].data() + m_size * 8; }
    void PutText(size_t item, size_t row, const OLECHAR* text, size_t length) override;
    void Commit(size_t rows) override { m_size += rows; }
    size_t Size() const { return m_size; }

private:
    size_t m_room;
    size_t m_size = 0;
    size_t m_width = 0;
    std::vector<std::vector<unsigned char>> m_columns;
};

// One run per segment, every record of it.
std::vector<RecordRun> EverySegment(IKIVFile* file, LONG segments);

void Print(const std::string& task, double seconds, long long records, const std::string& more);
std::string Field(const char* name, long long value);
std::string Field(const char* name, double value);
