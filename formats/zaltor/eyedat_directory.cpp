// The segment directory after the header, and the data region after it.
#include <new>

#include "byte_cursor.h"
#include "data_file.h"
#include "eyedat_file.h"

namespace {

constexpr uint8_t kSegmentEntryMarker = 0xFF;  // data offset, start field, stop field
constexpr uint8_t kSpareEntryMarker = 0xFE;    // two values that nothing uses
constexpr size_t kSpareEntryValueBytes = 8;

}  // namespace

int32_t CEyedatFile::ReadDirectory(const uint8_t* header, size_t headerSize, size_t start)
{
    ByteCursor cursor(header, headerSize);
    int32_t count = 0;
    if (cursor.Seek(start)) {
        // The directory ends at the first byte that is neither marker, at the end of the
        // file, or after its 177th entry.
        for (size_t entry = 0; entry < kMaxDirectoryEntries && !cursor.AtEnd(); ++entry) {
            const uint8_t marker = cursor.U8();
            if (marker == kSpareEntryMarker) {
                cursor.Skip(kSpareEntryValueBytes);
            } else if (marker == kSegmentEntryMarker) {
                if (cursor.Remaining() < 4) return kEyedatFailure;
                // A start or stop field cut off by the end of the file reads as 0.
                EyedatSegmentEntry& segment = m_segmentEntries[static_cast<size_t>(count)];
                segment.dataOffset = cursor.I32();
                segment.startField = cursor.I32();
                segment.stopField = cursor.I32();
                ++count;
            } else {
                break;
            }
        }
    }
    m_segmentCount = count;
    m_decodeSegment = 1;
    m_inSync = false;
    // An empty directory is reported by the open.
    return count > 0 ? LoadData() : 0;
}

int32_t CEyedatFile::LoadData()
{
    const int64_t fileLength = m_sourceFile->Length();
    const int64_t start = m_segmentEntries[0].dataOffset;
    if (fileLength < 0 || !m_sourceFile->Seek(start)) return kEyedatFailure;
    const size_t size = start < fileLength ? static_cast<size_t>(fileLength - start) : 0;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    if (buffer == nullptr) return kEyedatFailure;
    // One read; the region is as long as what it delivered.
    const size_t length = size > 0 ? m_sourceFile->Read(buffer.get(), size) : 0;
    m_data = std::move(buffer);
    m_dataLength = length;
    m_bits = BitReader(m_data.get(), m_dataLength);
    return 0;
}
