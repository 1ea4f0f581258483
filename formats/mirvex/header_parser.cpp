// The text header of a Mirvex file: its keys, searched one after the other, and the two data
// item lists between them.
#include <string_view>

#include "header_key_search.h"
#include "item_types.h"
#include "last_error.h"
#include "number_parsing.h"
#include "reader_mirvex_format.h"
#include "text_conversion.h"

namespace {

struct HeaderKey {
    std::string_view key;
    const OLECHAR* missingMessage;  // reported when the search does not find the key
};

// In the order in which they must appear: every search only moves forward.
constexpr HeaderKey kFileDescription{"[File_Description]", OLESTR("Cannot find file description in the file header")};
constexpr HeaderKey kFileVersion{"File_Version:", OLESTR("Cannot find file version in the file header")};
constexpr HeaderKey kCreationTime{"Creation_Date&Time:", OLESTR("Cannot find file creation time in the file header")};
constexpr HeaderKey kSystemType{"System_Type:", OLESTR("Cannot find system type in the file header")};
constexpr HeaderKey kEyes{"Monocular_or_Binocular:",
                          OLESTR("Cannot find Monocular/Binocular definition in the file header")};
constexpr HeaderKey kEydOrEhd{"Eyd_or_Ehd:", OLESTR("Cannot find eyd/ehd definition in the file header")};
constexpr HeaderKey kUpdateRate{"Update_Rate(Hz):", OLESTR("Cannot find update rate in the file header")};
constexpr HeaderKey kDistanceUnits{"Distace_Units:", OLESTR("Cannot find distance units in the file header")};
constexpr HeaderKey kAngleUnits{"Angle_Units:", OLESTR("Cannot find angle units in the file header")};
constexpr HeaderKey kUserDescription{"[User_Description]", OLESTR("Cannot find user description in the file header")};
constexpr HeaderKey kSegmentCount{"User_Recorded_Segments:", OLESTR("Cannot find segment count in the file header")};
constexpr HeaderKey kDirectoryAddress{"Segment_Directory_Start_Address:",
                                      OLESTR("Cannot find segment directory address in the file header")};
constexpr HeaderKey kSystemItems{"[System_Data_Items]",
                                 OLESTR("Cannot find the list of system data items in the file header")};
constexpr HeaderKey kUserItems{"[Data_Items_Selected_by_User]",
                               OLESTR("Cannot find the list of user data items in the file header")};
constexpr HeaderKey kItemsSummary{"[Data_Items_Summary]", OLESTR("Cannot find data items summary in the file header")};
constexpr HeaderKey kTotalItems{"Total_Data_Items_Per_Record:", OLESTR("Cannot find total items count in the file header")};
constexpr HeaderKey kTotalBytes{"Total_Bytes_Per_Record:", OLESTR("Cannot find total byte count in the file header")};

// Replaces a text of the header record with a value of the file.
HRESULT StoreText(const std::string& value, BSTR* field)
{
    SysFreeString(*field);
    *field = nullptr;
    return NarrowRangeToBstr(value.data(), value.size(), field);
}

// A value read from a CR LF line ends in a carriage return, and every real file has CR LF
// lines: "Binocular" followed by one carriage return therefore names a binocular file as well.
// Apart from that the value must equal "Binocular" as a whole, case counting.
bool NamesBinocular(BSTR value)
{
    if (value == nullptr) return false;
    int length = static_cast<int>(SysStringLen(value));
    if (length > 0 && value[length - 1] == u'\r') --length;
    return CompareStringW(LOCALE_USER_DEFAULT, 0, value, length, OLESTR("Binocular"), -1) == CSTR_EQUAL;
}

bool IsEndOfItemList(const std::string& line)
{
    return line.empty() || line == "\r";
}

}  // namespace

HRESULT ReaderMirvexFormat::ReadTextHeader(HeaderLineReader& lines, int32_t* directoryAddress)
{
    std::string value;
    HRESULT hr;

    if (!FindHeaderKey(lines, kFileDescription.key, value)) return ReportFailure(kFileDescription.missingMessage);

    if (!FindHeaderKey(lines, kFileVersion.key, value)) return ReportFailure(kFileVersion.missingMessage);
    m_header.version = ParseInt32Clamped(value.c_str());

    if (!FindHeaderKey(lines, kCreationTime.key, value)) return ReportFailure(kCreationTime.missingMessage);
    if (FAILED(hr = StoreText(value, &m_header.creation_time))) return hr;

    if (!FindHeaderKey(lines, kSystemType.key, value)) return ReportFailure(kSystemType.missingMessage);
    if (FAILED(hr = StoreText(value, &m_header.system_type))) return hr;

    if (!FindHeaderKey(lines, kEyes.key, value)) return ReportFailure(kEyes.missingMessage);
    if (FAILED(hr = StoreText(value, &m_header.monocular_or_binocular))) return hr;
    m_binocular = NamesBinocular(m_header.monocular_or_binocular);

    if (!FindHeaderKey(lines, kEydOrEhd.key, value)) return ReportFailure(kEydOrEhd.missingMessage);
    if (FAILED(hr = StoreText(value, &m_header.eyd_or_ehd))) return hr;

    if (!FindHeaderKey(lines, kUpdateRate.key, value)) return ReportFailure(kUpdateRate.missingMessage);
    m_header.update_rate = ParseInt32Clamped(value.c_str());
    m_updateRate = m_header.update_rate;

    if (!FindHeaderKey(lines, kDistanceUnits.key, value)) return ReportFailure(kDistanceUnits.missingMessage);
    if (FAILED(hr = StoreText(value, &m_header.distance_units))) return hr;

    if (!FindHeaderKey(lines, kAngleUnits.key, value)) return ReportFailure(kAngleUnits.missingMessage);
    if (FAILED(hr = StoreText(value, &m_header.angle_units))) return hr;

    if (!FindHeaderKey(lines, kUserDescription.key, value)) return ReportFailure(kUserDescription.missingMessage);
    // The description is the whole line under the heading.
    std::string description;
    lines.ReadLine(description);
    if (FAILED(hr = StoreText(description, &m_header.user_description))) return hr;

    if (!FindHeaderKey(lines, kSegmentCount.key, value)) return ReportFailure(kSegmentCount.missingMessage);
    m_header.number_of_segments = ParseInt32Clamped(value.c_str());
    if (m_header.number_of_segments == 0) {
        return ReportFailure(OLESTR("No data is recorded in the file (segment count = 0)"));
    }
    // A negative count would leave no segment to start reading at.
    if (m_header.number_of_segments < 0) {
        return ReportFailure(OLESTR("Error reading file header: segment count is negative"));
    }

    if (!FindHeaderKey(lines, kDirectoryAddress.key, value)) return ReportFailure(kDirectoryAddress.missingMessage);
    *directoryAddress = ParseInt32Clamped(value.c_str());

    m_items.clear();
    if (!FindHeaderKey(lines, kSystemItems.key, value)) return ReportFailure(kSystemItems.missingMessage);
    if (FAILED(hr = ReadItemList(lines, ItemKind::System))) return hr;

    if (!FindHeaderKey(lines, kUserItems.key, value)) return ReportFailure(kUserItems.missingMessage);
    if (FAILED(hr = ReadItemList(lines, ItemKind::User))) return hr;

    if (!FindHeaderKey(lines, kItemsSummary.key, value)) return ReportFailure(kItemsSummary.missingMessage);
    return CheckItemTotals(lines);
}

HRESULT ReaderMirvexFormat::ReadItemList(HeaderLineReader& lines, ItemKind kind)
{
    // The line under the section heading names the columns and is passed over.
    std::string line;
    lines.ReadLine(line);
    // The list ends at an empty line, which is also what reading past the end of the file gives.
    for (lines.ReadLine(line); !IsEndOfItemList(line); lines.ReadLine(line)) {
        std::optional<MirvexDataItem> item = ParseItemDescription(line, kind);
        if (!item) {
            const std::string_view prefix = (kind == ItemKind::System)
                                                ? "Cannot parse system data item description: "
                                                : "Cannot parse user data item description: ";
            // The line is quoted as read, a carriage return at its end included.
            return ReportFailureNarrow(std::string(prefix) + line);
        }
        m_items.push_back(std::move(*item));
    }
    return S_OK;
}

HRESULT ReaderMirvexFormat::CheckItemTotals(HeaderLineReader& lines)
{
    std::string value;
    if (!FindHeaderKey(lines, kTotalItems.key, value)) return ReportFailure(kTotalItems.missingMessage);
    const int32_t totalItems = ParseInt32Clamped(value.c_str());
    if (totalItems < 0 || static_cast<size_t>(totalItems) != m_items.size()) {
        return ReportFailure(OLESTR("Error reading file header: data items count doesn't match item list"));
    }

    if (!FindHeaderKey(lines, kTotalBytes.key, value)) return ReportFailure(kTotalBytes.missingMessage);
    m_recordSize = ParseInt32Clamped(value.c_str());
    int64_t itemBytes = 0;
    for (const MirvexDataItem& item : m_items) itemBytes += ItemTypeSize(item.type);
    if (itemBytes != m_recordSize) {
        return ReportFailure(OLESTR("Error reading file header: record total size doesn't match item list"));
    }

    // Every record block opens with a mark byte and a status byte, items 0 and 1 of the list.
    if (m_items.size() < 2) {
        return ReportFailure(OLESTR("Error reading file header: the item list has fewer than two data items"));
    }
    if (ItemTypeSize(m_items[0].type) != 1 || ItemTypeSize(m_items[1].type) != 1) {
        return ReportFailure(OLESTR("Error reading file header: the first two data items are not one byte each"));
    }
    if (m_recordSize > mirvex::kMaxRecordSize) {
        return ReportFailure(OLESTR("Error reading file header: record size is larger than 1009 bytes"));
    }
    return S_OK;
}
