// ReaderVistrel2: the reader of Vistrel scene-camera files. The open scans the file once and
// remembers where each data line begins; records are then read from the file one line at a
// time, from a current position that FindRecord moves. To clients the file is one segment
// without overtimes, monocular, at 30 records per second unless an exact rate is set.
#pragma once
#include <cstdint>
#include <memory>

#include "bulk_read.h"
#include "data_file.h"
#include "data_line.h"
#include "line_window.h"
#include "offset_index.h"
#include "format_reader.h"

class LineScanner;

class ReaderVistrel2 final : public FormatReader {
public:
    ReaderVistrel2();
    ~ReaderVistrel2() override;
    ReaderVistrel2(const ReaderVistrel2&) = delete;
    ReaderVistrel2& operator=(const ReaderVistrel2&) = delete;

    HRESULT OpenFileForReading(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames, LONG* itemCount,
                               LONG* overtimeCount) override;
    HRESULT CloseFile() override;
    HRESULT FindRecord(LONG segment_number, LONG video_field_number) override;
    HRESULT ReadDataRecord(SAFEARRAY** dataItems, LONG* itemCount) override;
    HRESULT GetSegmentInfo(LONG segment, LONG* numberDataRecords, double* startTime, double* stopTime,
                           LONG* startVideoAnnotationCount, LONG* startVideoAnnotationCountRightEye) override;
    HRESULT GetOvertimeInfo(LONG overtimeNo, LONG* overtimeCount, LONG* segment, LONG* videoFieldCount,
                            LONG* fileFieldCount) override;
    HRESULT GetFileInfo(KIVFile_HeaderData* headerData) override;
    HRESULT FindRecordByTime(LONG segment_number, LONG time_in_msecs, LONG* video_field_number) override;
    HRESULT GetVideoFileInfo(VARIANT_BOOL* isCsvFile, BSTR* videoFile, LONG* startRecord) override;

    // Reads the records of the run by number through the line index (bulk_lines.cpp).
    HRESULT ReadRecords(const RecordRun& run, ColumnSink& sink, size_t* read, RunFailure* failure) override;

private:
    // The bulk read takes the file in pieces: the lines of the records [base, base + rows),
    // read into one of two buffers while the threads parse the other.
    struct Piece {
        size_t base = 0;
        size_t rows = 0;
        int64_t from = 0;  // the offset of the first record's line
        const char* bytes = nullptr;
        size_t got = 0;  // bytes read from there
    };
    // A piece holds the lines of at most this many bytes (and one line at least), and at most
    // this many records.
    static constexpr int64_t kPieceBytes = 8 << 20;
    static constexpr size_t kPieceRows = size_t{1} << 18;
    Piece PlanPiece(size_t base, size_t left) const;
    void ReadPiece(Piece& piece, int slot);
    // Reads the fields of line (zero-terminated, at most 399 characters) into out. Applies
    // the video path rule on every call. Never fails.
    void ParseDataLine(const char* line, DataLine& out);
    // The open-time search: what ParseDataLine does to the video information, and nothing else.
    void SearchVideoPath(const char* line);
    // Makes path (cut at its first carriage return) the video, starting at frame.
    void StoreVideoPath(const FieldText& path, int32_t frame);

    // The open-time scan of everything after line 1 of a file of length bytes: fills
    // m_recordOffsets, takes the first frame from record 1 and the first video path in file
    // order. Defined in line_index.cpp. Throws std::bad_alloc when the index cannot grow.
    void IndexDataLines(LineScanner& scanner, int64_t length);

    HRESULT OpenChecked(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames, LONG* itemCount,
                        LONG* overtimeCount);
    // A read at m_position found no line, for the reason given: the reader stays failed until
    // a search succeeds. Returns E_FAIL and leaves the last-error text alone.
    HRESULT FailRead(LineWindow::LineRead why);
    // A line has named a video: only that ends the search for one.
    bool VideoNamed() const { return m_hasVideoColumn && !m_searchingVideo; }
    int32_t RecordCount() const { return static_cast<int32_t>(m_recordOffsets.Size()); }

    DataFile m_file;
    KIVFile_HeaderData m_header = {};
    int32_t m_firstFrame = 0;
    int32_t m_itemCount = 0;
    bool m_hasMouseColumns = false;
    bool m_hasVideoColumn = false;
    char m_videoFilePath[kVideoPathRoom] = {};
    int32_t m_videoStartFrame = 0;
    bool m_searchingVideo = false;
    OffsetIndex m_recordOffsets;

    // The current position: the offset of the line that the next ReadDataRecord reads.
    int64_t m_position = 0;
    // Why the last read found no line; every read fails until a search succeeds. None while
    // reading goes on.
    RunStop m_readStop = RunStop::None;
    // Read-ahead for records read in turn.
    LineWindow m_window;
    // The line being read.
    char m_lineBuffer[kLineBufferSize] = {};
    // The bulk read's two piece buffers, made at its first use and kept until the file closes.
    std::unique_ptr<char[]> m_pieces[2];
};
