// CEyedatSegment: the records of one segment, in record blocks of 65,500 records.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "binoc_point.h"
#include "record_block.h"

class CEyedatFile;

constexpr int32_t kRecordsPerBlock = 65500;
constexpr int32_t kMaxRecordBlocks = 32;  // so a segment holds at most 2,096,000 records

class CEyedatSegment {
public:
    CEyedatSegment() = default;
    virtual ~CEyedatSegment();
    CEyedatSegment(const CEyedatSegment&) = delete;
    CEyedatSegment& operator=(const CEyedatSegment&) = delete;

    // Decodes records into block blockIndex (below kMaxRecordBlocks) until the block is
    // full, the segment ends or the data region does; the decoder's first failure, else 0.
    int32_t LoadBlock(int32_t blockIndex);
    // The block that holds record index (from 0), with the record's place in it in *place;
    // null beyond the segment's records, where a read gives an empty record.
    const RecordBlock* BlockOf(int32_t index, size_t* place) const;

    std::array<RecordBlock, kMaxRecordBlocks> m_blocks;
    int32_t m_dataOffset = 0;
    int32_t m_startField = 0;
    int32_t m_stopField = 0;
    int32_t m_number = 0;  // from 1
    CEyedatFile* m_owner = nullptr;
    int32_t m_lastBlock = -1;  // -1 until the segment is complete
    int32_t m_carriedXdat = 0;  // left external data carried from one block into the next
    double m_stopTime = 0.0;
    double m_startTime = 0.0;
    int32_t m_recordCount = 0;
    int32_t m_startVideoAnnotationCount = 0;
    bool m_complete = false;
};
