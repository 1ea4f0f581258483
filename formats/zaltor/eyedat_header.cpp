// The fixed-layout text header: identification line, recording time, system line, item
// table, start annotation count and segment counts.
#include <algorithm>
#include <array>
#include <cstring>

#include "byte_cursor.h"
#include "data_file.h"
#include "eyedat_file.h"
#include "header_text_scanner.h"
#include "number_parsing.h"
#include "zaltor_messages.h"

namespace {

constexpr int64_t kMinimumFileLength = 2048;
// The identification line, the time, the system line and the item table are matched in
// the first 1000 bytes only.
constexpr size_t kHeaderTextSize = 1000;
constexpr size_t kTimeOffset = 38;
constexpr size_t kSystemOffset = 52;
constexpr size_t kItemCountOffset = 72;
constexpr size_t kItemTableOffset = 88;
constexpr size_t kItemEntrySize = 26;
constexpr size_t kItemTypeOffset = 16;
constexpr size_t kNarrowItemEntries = 20;
constexpr size_t kWideItemEntries = 30;
// Ten further item entries move every field from the user segment count on.
constexpr size_t kWideLayoutShift = 260;
// Read whether the version asks for it; it does not move in the wide layout.
constexpr size_t kStartAnnotationOffset = 798;
constexpr size_t kStartAnnotationSize = 8;
constexpr size_t kUserSegmentsOffset = 808;
constexpr size_t kPseudoSegmentsOffset = 830;
constexpr size_t kMinuteSegmentsOffset = 852;
constexpr size_t kSegmentCountSize = 30;
constexpr size_t kDirectoryOffset = 874;
// The header bytes that the parse and the directory can reach: the wide layout's
// directory start plus 177 segment entries of 13 bytes.
constexpr size_t kHeaderAreaSize = kDirectoryOffset + kWideLayoutShift + kMaxDirectoryEntries * 13;

constexpr size_t kTokenLimit = 9;
constexpr size_t kItemNameLimit = 19;
constexpr size_t kTypeNameLimit = 14;

const char kDescription[] = "Model Zaltor data file";

// Copies count bytes from offset of the header bytes into out and terminates them; bytes
// beyond the file are zeros, which end the text.
void CopyHeaderText(const uint8_t* header, size_t headerSize, size_t offset, char* out, size_t count)
{
    ByteCursor cursor(header, headerSize);
    if (cursor.Seek(offset)) {
        cursor.Bytes(out, count);
    } else {
        std::memset(out, 0, count);
    }
    out[count] = '\0';
}

// The text occurs in the token at a position after its first character.
bool TokenContains(const char* token, const char* text)
{
    return token[0] != '\0' && std::strstr(token + 1, text) != nullptr;
}

// The decimal value of the token's second and third characters ("V1.31" gives 1).
int32_t MajorVersion(const char* token)
{
    char digits[3] = {};
    if (token[0] != '\0') {
        digits[0] = token[1];
        if (token[1] != '\0') digits[1] = token[2];
    }
    return ParseInt32Clamped(digits);
}

int32_t SystemCodeFromToken(const char* token)
{
    if (std::strcmp(token, "ETS") == 0) return 50;
    if (std::strcmp(token, "EYEHEAD") == 0) return 100;
    return ParseInt32Clamped(token);
}

}  // namespace

int8_t ItemWidthFromTypeName(const char* text)
{
    char token[kTypeNameLimit + 1] = {};
    if (HeaderTextScanner(text).Token(token, kTypeNameLimit).Failed()) return kUnknownDataType;
    if (std::strcmp(token, "BYTE") == 0) return 8;
    if (std::strcmp(token, "EVMWORD") == 0) return 10;
    if (std::strcmp(token, "WORD") == 0) return 16;
    if (std::strcmp(token, "LONGWRD") == 0) return 32;
    return kUnknownDataType;
}

int32_t CEyedatFile::ParseHeader()
{
    m_tenthUnits = 0;
    const int64_t fileLength = m_sourceFile->Length();
    if (fileLength < kMinimumFileLength) {
        ShowWrongFileFormat();
        return kEyedatFailure;
    }
    // The directory's data offsets are 32-bit: a file of 2 GB or more cannot be addressed,
    // and its data region would be read into memory whole.
    if (fileLength >= (int64_t{1} << 31)) {
        ShowOpenError(kFileTooLargeMessage);
        return kEyedatFailure;
    }
    if (!m_sourceFile->Seek(0)) return kEyedatFailure;
    std::array<uint8_t, kHeaderAreaSize> header;
    const size_t headerSize =
        m_sourceFile->Read(header.data(), static_cast<size_t>(std::min<int64_t>(fileLength, kHeaderAreaSize)));

    char text[kHeaderTextSize + 1];
    CopyHeaderText(header.data(), headerSize, 0, text, kHeaderTextSize);

    HeaderTextScanner identification(text);
    identification.Literal("EYEDAT ")
        .Token(m_version, kTokenLimit)
        .Literal("  \r\n")
        .Token(m_dateMonth, kTokenLimit)
        .Literal(" ")
        .Integer(&m_dateDay)
        .Literal(", ")
        .Integer(&m_dateYear);
    if (identification.Matched() != 4) {
        ShowWrongFileFormat();
        return kEyedatFailure;
    }

    m_isBinocular = TokenContains(m_version, "BC") ? 1 : 0;
    const bool wideLayout = m_isBinocular != 0 && MajorVersion(m_version) > 1;
    const size_t itemEntries = wideLayout ? kWideItemEntries : kNarrowItemEntries;
    const size_t shift = wideLayout ? kWideLayoutShift : 0;
    m_hasStartAnnotation = TokenContains(m_version, "1.3") ? 1 : 0;
    m_tenthUnits = TokenContains(m_version, "1.31") || TokenContains(m_version, "2.1BC") ? 1 : 0;

    // The recording time is not checked.
    HeaderTextScanner(text + kTimeOffset)
        .Integer(&m_timeHour)
        .Literal(":")
        .Integer(&m_timeMinute)
        .Literal(":")
        .Integer(&m_timeSecond)
        .Literal(".")
        .Integer(&m_timeFraction);

    // A system line that does not match leaves the name empty and the code and rate 0.
    char systemToken[kTokenLimit + 1] = {};
    HeaderTextScanner(text + kSystemOffset).Token(systemToken, kTokenLimit).Literal("\r\n").Integer(&m_updateRateHz).Literal(" Hz");
    std::memcpy(m_systemName, systemToken, sizeof m_systemName);
    m_systemCode = SystemCodeFromToken(systemToken);

    // The DATA ITEMS count is read and otherwise ignored: every item entry is examined.
    int32_t dataItemCount = 0;
    HeaderTextScanner(text + kItemCountOffset).Integer(&dataItemCount).Literal(" DATA ITEMS");

    for (size_t i = 0; i < itemEntries; ++i) {
        const char* entry = text + kItemTableOffset + kItemEntrySize * i;
        // An entry without a name token looks up the empty name, which declares nothing.
        char name[kItemNameLimit + 1] = {};
        HeaderTextScanner(entry).Token(name, kItemNameLimit);
        const int8_t code = FindItemCode(name);
        // "NULL" and names outside the catalogue declare nothing, whatever their type says.
        if (code < 0) continue;
        const int8_t width = ItemWidthFromTypeName(entry + kItemTypeOffset);
        if (width == kUnknownDataType) return kUnknownDataType;
        // Of two entries with the same item code, the later one's width wins.
        m_itemPresent[code] = 1;
        m_itemWidth[code] = static_cast<uint8_t>(width);
    }

    std::memcpy(m_description, kDescription, sizeof kDescription);

    if (m_hasStartAnnotation) {
        char field[kStartAnnotationSize + 1];
        CopyHeaderText(header.data(), headerSize, kStartAnnotationOffset, field, kStartAnnotationSize);
        HeaderTextScanner(field).Literal("FC:").Integer(&m_startAnnotation);
    }

    // Each count is matched within its own 30 bytes.
    char field[kSegmentCountSize + 1];
    CopyHeaderText(header.data(), headerSize, kUserSegmentsOffset + shift, field, kSegmentCountSize);
    HeaderTextScanner(field).Integer(&m_userSegmentCount).Literal(" USER SEGMENTS");
    int32_t pseudoSegments = 0;
    CopyHeaderText(header.data(), headerSize, kPseudoSegmentsOffset + shift, field, kSegmentCountSize);
    HeaderTextScanner(field).Integer(&pseudoSegments).Literal(" PSEUDO SEGMENTS");
    int32_t minuteSegments = 0;
    CopyHeaderText(header.data(), headerSize, kMinuteSegmentsOffset + shift, field, kSegmentCountSize);
    HeaderTextScanner(field).Integer(&minuteSegments).Literal(" MINUTE SEGMENTS");

    return ReadDirectory(header.data(), headerSize, kDirectoryOffset + shift);
}
