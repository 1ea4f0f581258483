#include "eyedat_segment.h"

#include "eyedat_file.h"

CEyedatSegment::~CEyedatSegment() = default;

int32_t CEyedatSegment::LoadBlock(int32_t blockIndex)
{
    if (blockIndex < 0 || blockIndex >= kMaxRecordBlocks) return kEyedatFailure;
    // The left external data value goes on from the previous block; the right one starts at 0.
    CBinocPoint working;
    working.m_segment = m_number;
    working.m_xdat = m_carriedXdat;
    m_complete = false;

    RecordBlock& block = m_blocks[static_cast<size_t>(blockIndex)];
    const RecordColumns& columns = m_owner->MakeColumns();
    block.clear();
    block.reserve(kRecordsPerBlock, columns);
    for (;;) {
        const int32_t result = m_owner->DecodeRecord(working);
        if (result != 0) return result;
        block.push_back(working, columns);
        if (working.m_segmentEnd || m_owner->DecoderAtEnd()) break;
        // A full block leaves the segment incomplete; the next block goes on from here.
        if (block.size() == static_cast<size_t>(kRecordsPerBlock)) break;
    }
    m_carriedXdat = working.m_xdat;

    if (working.m_segmentEnd || m_owner->DecoderAtEnd()) {
        m_lastBlock = blockIndex;
        block.shrink_to_fit(columns);
        m_complete = true;
        size_t total = 0;
        for (int32_t b = 0; b <= blockIndex; ++b) total += m_blocks[static_cast<size_t>(b)].size();
        m_recordCount = static_cast<int32_t>(total);
    }
    return 0;
}

const RecordBlock* CEyedatSegment::BlockOf(int32_t index, size_t* place) const
{
    *place = 0;
    if (index < 0) return nullptr;
    const int32_t blockIndex = index / kRecordsPerBlock;
    const size_t at = static_cast<size_t>(index % kRecordsPerBlock);
    // Past the segment's blocks, or past the records of its block: an empty record.
    if (blockIndex >= kMaxRecordBlocks) return nullptr;
    const RecordBlock& block = m_blocks[static_cast<size_t>(blockIndex)];
    if (at >= block.size()) return nullptr;
    *place = at;
    return &block;
}
