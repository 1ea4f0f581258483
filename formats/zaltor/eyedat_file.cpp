/*
 * Opens a Zaltor file by decoding it whole into segments kept in memory. Open has the header
 * parsed, checks the directory entries against the loaded data region, then decodes the segments
 * in directory order through one shared bit reader and drops the raw bytes. The first step that
 * fails ends the open. The item columns are built apart from this, on first request.
 */
#include "eyedat_file.h"

#include <new>

#include "checked_numeric.h"
#include "data_file.h"
#include "zaltor_item_list.h"
#include "zaltor_messages.h"

CEyedatFile::CEyedatFile() = default;

CEyedatFile::~CEyedatFile() = default;

bool CEyedatFile::Open(DataFile& file, bool eyeHeadData)
{
    m_segmentCount = 0;
    m_eyeHeadData = eyeHeadData;
    m_sourceFile = &file;
    if (ParseHeader() != 0) return false;
    // Tested first, since the steps below read entry 0.
    if (m_segmentCount == 0) {
        ShowOpenError(kNoSegmentsMessage);
        return false;
    }
    if (!SegmentOffsetsInRange()) {
        ShowOpenError(kSegmentOffsetMessage);
        return false;
    }
    // With first start field 500 and start annotation 20 the offset is 480, so a later segment
    // starting at field 800 gets count 320.
    if (m_hasStartAnnotation) m_annotationOffset = WrappingSub(m_segmentEntries[0].startField, m_startAnnotation);
    if (!LoadSegments()) return false;
    // Every record is decoded: the region's bytes are of no more use.
    m_bits = BitReader();
    // The bit reader pointed into this buffer, so it is emptied first.
    m_data.reset();
    m_dataLength = 0;
    return true;
}

const RecordColumns& CEyedatFile::MakeColumns()
{
    // Built once from the items chosen by m_eyeHeadData, which Open sets; later calls return the
    // same object.
    if (!m_columnsMade) {
        m_columns = RecordColumns(ZaltorRecordItems(*this, m_eyeHeadData));
        m_columnsMade = true;
    }
    return m_columns;
}

bool CEyedatFile::SegmentOffsetsInRange() const
{
    const int64_t firstOffset = m_segmentEntries[0].dataOffset;
    for (int32_t i = 0; i < m_segmentCount; ++i) {
        // The region begins at the first entry's offset: with offsets 1000 and 5000 and 4000 bytes
        // loaded, the second start is 4000, one past the last byte, and fails.
        const int64_t start = m_segmentEntries[static_cast<size_t>(i)].dataOffset - firstOffset;
        if (start < 0 || static_cast<uint64_t>(start) >= m_dataLength) return false;
    }
    return true;
}

bool CEyedatFile::LoadSegments()
{
    // Reserving here, where lack of memory is reported, keeps the push_back below from having to
    // grow the list.
    try {
        m_segmentList.reserve(static_cast<size_t>(m_segmentCount));
    } catch (const std::bad_alloc&) {
        ShowOpenError(kNotEnoughMemoryMessage);
        return false;
    }
    // Segments are decoded in directory order, each to its end before the next one starts.
    for (int32_t i = 0; i < m_segmentCount; ++i) {
        const EyedatSegmentEntry& entry = m_segmentEntries[static_cast<size_t>(i)];
        std::unique_ptr<CEyedatSegment> segment(new (std::nothrow) CEyedatSegment());
        if (segment == nullptr) {
            ShowOpenError(kNotEnoughMemoryMessage);
            return false;
        }
        segment->m_owner = this;
        segment->m_number = i + 1;
        segment->m_dataOffset = entry.dataOffset;
        segment->m_startField = entry.startField;
        segment->m_stopField = entry.stopField;
        segment->m_startTime = FieldsToSeconds(entry.startField);
        segment->m_stopTime = FieldsToSeconds(entry.stopField);
        segment->m_complete = false;
        if (m_hasStartAnnotation) {
            segment->m_startVideoAnnotationCount =
                i == 0 ? m_startAnnotation : WrappingSub(entry.startField, m_annotationOffset);
        }
        // Only LoadBlock can end this loop normally, by setting m_complete; a segment still
        // incomplete after block 31 fails the whole open.
        for (int32_t block = 0; !segment->m_complete; ++block) {
            // A segment has room for 32 blocks of records and no more.
            if (block == kMaxRecordBlocks) {
                ShowOpenError(kTooManyRecordsMessage);
                return false;
            }
            int32_t result;
            try {
                result = segment->LoadBlock(block);
            } catch (const std::bad_alloc&) {
                ShowOpenError(kNotEnoughMemoryMessage);
                return false;
            }
            if (result != 0) return false;
        }
        m_segmentList.push_back(std::move(segment));
    }
    return true;
}
