/*
 * Turns compact plans into fuzz inputs for two file formats, so that mutation works on segments,
 * items and records rather than on raw bytes. One Visit function per plan type lists the fields,
 * and the PlanCoder passed to it either writes or reads them, which keeps both directions in step.
 * BuildPlanInput translates a plan into the fixture writer's types, builds the file, overwrites
 * the patched bytes and then appends the script. The start plans give mutation a regular file to
 * begin with, and MutatePlan makes one edit per call. Plans refer to names and types by table
 * position, so the order of the tables is part of the coding.
 */
#include "fixture_plans.h"

#include <climits>
#include <cstring>
#include <exception>

#include "mirvex_fixture_writer.h"
#include "zaltor_fixture_writer.h"

// ---- The coding ---------------------------------------------------------------------------

uint64_t PlanCoder::Varint(uint64_t value)
{
    // An output vector means writing: seven bits to a byte, low bits first, with the top bit set
    // while more follow. 300 becomes 0xAC 0x02, and 0 still takes one byte.
    if (m_out != nullptr) {
        do {
            uint8_t byte = value & 0x7F;
            value >>= 7;
            if (value != 0) byte |= 0x80;
            m_out->push_back(byte);
        } while (value != 0);
        return 0;
    }
    uint64_t out = 0;
    // Reading ends at a byte without the top bit, after ten bytes, or where the input runs out.
    // Input that is cut short is no error: it gives the bits read so far, or 0 when nothing is
    // left.
    for (unsigned shift = 0; shift < 64 && m_at < m_size; shift += 7) {
        const uint8_t byte = m_in[m_at++];
        out |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return out;
}

void PlanCoder::Int(int64_t& value)
{
    // Zigzag, so that small negative numbers stay short.
    const uint64_t coded = Varint((static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
    // The lowest bit carries the sign: -3 is coded as 5, and 5 gives 2 ^ -1 = -3 again.
    if (m_out == nullptr) value = static_cast<int64_t>(coded >> 1) ^ -static_cast<int64_t>(coded & 1);
}

void PlanCoder::Int(int32_t& value)
{
    int64_t wide = value;
    Int(wide);
    // A decoded number that is too wide keeps its low 32 bits: 4294967297 reads as 1.
    if (m_out == nullptr) value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
}

// Uses the signed coding as well, so values from 64 up take two bytes. Reading keeps the low 8
// bits of whatever number is found.
void PlanCoder::Byte(uint8_t& value)
{
    int64_t wide = value;
    Int(wide);
    if (m_out == nullptr) value = static_cast<uint8_t>(static_cast<uint64_t>(wide));
}

void PlanCoder::Flag(bool& value)
{
    uint8_t byte = value ? 1 : 0;
    Byte(byte);
    // Only the lowest bit counts, so a damaged flag still reads as true or false.
    if (m_out == nullptr) value = (byte & 1) != 0;
}

// Codes a presence flag, then the number only when the flag is set. Reading tests the flag it has
// just decoded, so it takes as many numbers as writing put out.
void PlanCoder::Optional(std::optional<int32_t>& value)
{
    bool present = value.has_value();
    Flag(present);
    int32_t content = value.value_or(0);
    if (present) Int(content);
    if (m_out == nullptr) value = present ? std::optional<int32_t>(content) : std::nullopt;
}

// Codes the bytes one by one as numbers, not as a raw block, so the coded form can be longer than
// the data.
void PlanCoder::Bytes(std::vector<uint8_t>& bytes, size_t most)
{
    List(bytes, most, [this](uint8_t& byte) { Byte(byte); });
}

namespace {

// Bounds on list lengths, shared by the coding and by the mutation, so that inserting entries does
// not take a list past what the coder is given as its limit.
constexpr size_t kMostSegments = 8;
constexpr size_t kMostRecords = 600;
constexpr size_t kMostItems = 32;
constexpr size_t kMostPatches = 32;
// AppendScript adds exactly this many bytes, so the script can be found by counting back from the
// end of an input.
constexpr size_t kScriptBytes = 8;

// Used by both plan types. An offset may be any 32-bit number, as ApplyPatches fits it to the
// file.
void VisitPatches(PlanCoder& c, std::vector<BytePatch>& patches)
{
    c.List(patches, kMostPatches, [&c](BytePatch& p) {
        c.Int(p.offset);
        c.Byte(p.value);
    });
}

// The order of the calls is the coding, since no field carries a name or a number. Moving or
// inserting one changes the meaning of stored plans; one added at the end reads as 0 from a plan
// that stops before it.
void Visit(PlanCoder& c, ZaltorPlan& plan)
{
    c.Byte(plan.version);
    c.Flag(plan.wideLayout);
    c.Int(plan.updateRate);
    c.Optional(plan.startAnnotation);
    c.List(plan.items, kMostItems, [&c](ZaltorPlanItem& item) {
        c.Byte(item.name);
        c.Byte(item.type);
    });
    c.Optional(plan.dataItemCount);
    c.Optional(plan.userSegments);
    c.Int(plan.pseudoSegments);
    c.Int(plan.minuteSegments);
    c.List(plan.segments, kMostSegments, [&c](ZaltorPlanSegment& segment) {
        c.Int(segment.startField);
        c.Int(segment.stopField);
        c.List(segment.records, kMostRecords, [&c](ZaltorPlanRecord& r) {
            c.Byte(r.flags);
            c.Byte(r.skip);
            c.Int(r.xdat);
            c.Int(r.rightXdat);
            c.Int(r.mark);
            // Values go by position: the first belongs to the plan's first item. Their number need
            // not equal the number of items.
            c.List(r.values, kMostItems, [&c](int64_t& v) { c.Int(v); });
        });
    });
    c.Flag(plan.ownDirectory);
    // Coded whether or not ownDirectory is set, so the flag does not shift the fields after it.
    // The double limit leaves room for spare and repeated entries.
    c.List(plan.directory, 2 * kMostSegments, [&c](ZaltorPlanEntry& e) {
        c.Byte(e.kind);
        for (int32_t& v : e.values) c.Int(v);
    });
    c.Optional(plan.directoryEnd);
    c.Int(plan.dataStartShift);
    c.Bytes(plan.trailingData, 64);
    VisitPatches(c, plan.patches);
    c.Bytes(plan.script, kScriptBytes);
}

void Visit(PlanCoder& c, MirvexFuzzPlan& plan)
{
    c.Byte(plan.lineEnd);
    c.Byte(plan.eyes);
    c.Int(plan.updateRate);
    c.Optional(plan.segmentCount);
    c.Int(plan.directoryAddressShift);
    c.Optional(plan.totalItems);
    c.Optional(plan.totalBytes);
    // Both item lists share one coding, so a system item carries a scale too, although
    // ToMirvexItem uses it for user items only.
    for (std::vector<MirvexPlanItem>* items : {&plan.systemItems, &plan.userItems}) {
        c.List(*items, kMostItems, [&c](MirvexPlanItem& item) {
            c.Byte(item.name);
            c.Byte(item.type);
            c.Byte(item.scale);
        });
    }
    c.List(plan.segments, kMostSegments, [&c](MirvexPlanSegment& s) {
        c.Int(s.startTime);
        c.Int(s.stopTime);
        c.Int(s.annotation);
        c.Int(s.rightAnnotation);
        c.Flag(s.endBlock);
        c.Optional(s.number);
        c.Optional(s.firstRecordShift);
        c.Optional(s.numberDataRecords);
        c.List(s.records, kMostRecords, [&c](MirvexPlanRecord& r) {
            c.Byte(r.status);
            c.Byte(r.mark);
            c.List(r.values, kMostItems, [&c](int64_t& v) { c.Int(v); });
        });
    });
    c.List(plan.overtimes, 2 * kMostSegments, [&c](std::vector<int32_t>& entry) {
        // An entry may hold fewer than four numbers; ToMirvexPlan takes 0 for those missing.
        c.List(entry, 4, [&c](int32_t& v) { c.Int(v); });
    });
    c.Optional(plan.overtimeEntryCount);
    VisitPatches(c, plan.patches);
    c.Bytes(plan.script, kScriptBytes);
}

// Writes the tag as it is, ahead of the coded fields, so that IsPlanInput can recognise the plan
// type. The plan is not const because the same Visit also stores into it when reading.
template <typename Plan>
std::vector<uint8_t> Encode(Plan& plan, const char* tag)
{
    std::vector<uint8_t> out(tag, tag + kPlanTagSize);
    PlanCoder coder(&out);
    Visit(coder, plan);
    return out;
}

template <typename Plan>
void Decode(const uint8_t* data, size_t size, Plan& plan)
{
    // Reset first, so nothing of an earlier plan survives. Input shorter than the tag leaves this
    // default plan.
    plan = Plan{};
    if (size < kPlanTagSize) return;
    PlanCoder coder(data + kPlanTagSize, size - kPlanTagSize);
    Visit(coder, plan);
}

// ---- Tables the plans choose from ----------------------------------------------------------

const char* const kZaltorVersions[] = {"V1.3", "V1.31", "V1.31BC", "V1.0", "V1.4", "V2.0", "V1.", "V1.3 "};
// Stored plans, and the numbers in ZaltorStartPlan, are positions in this table. Inserting or
// reordering names gives them another meaning.
const char* const kZaltorItemNames[] = {
    "HORZ_EYE_POS",   "VERT_EYE_POS",   "PUPIL_DIAMETER", "EXTERNAL_DATA",  "MARK_FLAGS",     "R_HORZ_EYE_POS",
    "R_VERT_EYE_POS", "R_PUPIL_DIAM",   "R_EXT_DATA",     "L_HORZ_EYE_POS", "L_VERT_EYE_POS", "L_PUPIL_DIAM",
    "L_EXT_DATA",     "SCENE_NUM",      "POG_MAGN",       "RT_SCENE_NUM",   "RT_POG_MAGN",    "VERGENCE_ANGLE",
    "DISTANCE_X",     "DISTANCE_Y",     "DISTANCE_ZL",    "DISTANCE_ZR",    "MHT_X_POSITION", "MHT_Y_POSITION",
    "MHT_Z_POSITION", "MHT_AZIMUTH",    "MHT_ELEVATION",  "MHT_ROLL",       "L_ELOC_X",       "L_GAZE_Z",
    "R_ELOC_X",       "R_GAZE_Z",       "HEYE_POS_WRT_HD", "VEYE_POS_WRT_HD", "NULL",         "HORZ_EYE"};
const char* const kZaltorTypes[] = {"BYTE", "EVMWORD", "WORD", "LONGWRD", "NULL", "FLOAT"};

const char* const kMirvexLineEnds[] = {"\r\n", "\n", "\r", "\n\r"};
const char* const kMirvexEyes[] = {"Monocular", "Binocular", "Both", ""};
const char* const kMirvexItemNames[] = {
    "start_of_record", "status",          "overtime_count",  "mark_value",      "XDAT",
    "pupil_pos_horz",  "pupil_pos_vert",  "pupil_diam",      "horz_gaze_coord", "vert_gaze_coord",
    "left_pupil_diam", "right_pupil_diam", "left_horz_gaze_coord", "right_horz_gaze_coord", "CR_pos_horz",
    "CR_pos_vert",     "head_distance",   "scene_number",    "",                "a name longer than its column of 35"};
// Holds usual type names beside odd ones, such as an empty name and one with spaces around it.
// MirvexStartPlan and stored plans refer to them by position.
const char* const kMirvexTypes[] = {"VT_UI1", "VT_UI2", "Byte",  "UInt16", "VT_I2",  "Int16",   "VT_R4",
                                    "Single", "VT_BOOL", "Boolean", "VT_I1", "SByte", "VT_UI4", "UInt32",
                                    "VT_I4",  "Int32",  "VT_R8", "Int64", " VT_I2 ", ""};
const char* const kMirvexScales[] = {"", "0,5", "0.25", "2", "-1", "1e3", "x", "0"};

// Wraps the index, so a byte from a plan always selects an entry: 10 in a table of 8 gives entry
// 2.
template <typename T, size_t N>
const T& Pick(const T (&table)[N], size_t index)
{
    return table[index % N];
}

void ApplyPatches(const std::vector<BytePatch>& patches, std::vector<uint8_t>& bytes)
{
    // The remainder below would divide by zero for an empty file.
    if (bytes.empty()) return;
    for (const BytePatch& p : patches) {
        // The unsigned cast brings negative offsets into range: -1 is 4294967295, which in a file
        // of 1000 bytes is position 295. Where two patches meet, the later one wins.
        bytes[static_cast<uint32_t>(p.offset) % bytes.size()] = p.value;
    }
}

void AppendScript(const std::vector<uint8_t>& script, std::vector<uint8_t>& bytes)
{
    // A short script is filled up with 0x02 and a long one is cut, so the length added does not
    // vary.
    for (size_t i = 0; i < kScriptBytes; ++i) bytes.push_back(i < script.size() ? script[i] : 0x02);
}

std::string ZaltorItemName(uint8_t index)
{
    const size_t count = sizeof kZaltorItemNames / sizeof kZaltorItemNames[0];
    // The table has 36 names while the mutation draws 0 to 39, so ITEM_36 to ITEM_39 come up as
    // names outside the table.
    return index < count ? kZaltorItemNames[index] : "ITEM_" + std::to_string(index);
}

// Translates a plan into the fixture writer's description of a file. Table positions and the data
// start are brought into range here, while the counts and rates pass through as the plan gives
// them.
ZaltorFile ToZaltorFile(const ZaltorPlan& plan)
{
    ZaltorFile file;
    file.version = Pick(kZaltorVersions, plan.version);
    file.wideLayout = plan.wideLayout;
    file.updateRate = plan.updateRate;
    file.startAnnotation = plan.startAnnotation;
    // The layout limits the item table. Surplus items stay in the plan and are only left out of
    // this file, so they return if the layout becomes wide again.
    const size_t entries = plan.wideLayout ? 30 : 20;
    for (size_t i = 0; i < plan.items.size() && i < entries; ++i) {
        file.items.push_back({ZaltorItemName(plan.items[i].name), Pick(kZaltorTypes, plan.items[i].type)});
    }
    file.dataItemCount = plan.dataItemCount;
    file.userSegments = plan.userSegments;
    file.pseudoSegments = plan.pseudoSegments;
    file.minuteSegments = plan.minuteSegments;
    for (const ZaltorPlanSegment& s : plan.segments) {
        ZaltorSegment segment;
        segment.startField = s.startField;
        segment.stopField = s.stopField;
        for (const ZaltorPlanRecord& r : s.records) {
            ZaltorRecord record;
            record.Flags(r.flags);
            // The optional values follow the flags byte, by the same bits that DecodeRecord tests:
            // 0x10 for the skip count, 0x08 for external data and 0x04 for the mark.
            if (r.flags & 0x10) record.Skip(r.skip);
            if (r.flags & 0x08) record.Xdat(r.xdat, r.rightXdat);
            if (r.flags & 0x04) record.Mark(r.mark);
            for (size_t i = 0; i < r.values.size() && i < file.items.size(); ++i) {
                // Values of names that have no item code are skipped, while the names themselves
                // stay in the header's item table.
                if (ZaltorItemCode(file.items[i].name) >= 0) record.Set(file.items[i].name, r.values[i]);
            }
            segment.records.push_back(record);
        }
        file.segments.push_back(segment);
    }
    if (plan.ownDirectory) {
        std::vector<ZaltorDirectoryEntry> directory;
        for (const ZaltorPlanEntry& e : plan.directory) {
            const uint8_t kind = e.kind % 3;
            // Kind 0 points to a segment, kind 2 gives three raw numbers and kind 1 is a spare
            // entry. Without segments, kind 0 also becomes a spare entry, since the remainder
            // would divide by zero.
            if (kind == 0 && !file.segments.empty()) {
                directory.push_back(ZaltorDirectoryEntry::OfSegment(static_cast<uint32_t>(e.values[0]) % file.segments.size()));
            } else if (kind == 2) {
                directory.push_back(ZaltorDirectoryEntry::Raw(e.values[0], e.values[1], e.values[2]));
            } else {
                directory.push_back(ZaltorDirectoryEntry::Spare(e.values[0], e.values[1]));
            }
        }
        file.directory = directory;
    }
    // Only the low 8 bits are used: -1 gives 0xFF.
    file.directoryEnd =
        plan.directoryEnd ? std::optional<uint8_t>(static_cast<uint8_t>(*plan.directoryEnd)) : std::nullopt;
    // Added in 64 bits, as 2048 plus a shift near the 32-bit maximum would overflow. The result is
    // held between 0 and 65536, which also limits the gap before the data: a shift of -3000 gives
    // 0.
    const int64_t dataStart = 2048 + static_cast<int64_t>(plan.dataStartShift);
    file.dataStart = dataStart < 0 ? 0 : dataStart > (1 << 16) ? (1 << 16) : static_cast<size_t>(dataStart);
    file.trailingData = plan.trailingData;
    return file;
}

MirvexItem ToMirvexItem(const MirvexPlanItem& item, bool user)
{
    MirvexItem out;
    out.name = Pick(kMirvexItemNames, item.name);
    out.type = Pick(kMirvexTypes, item.type);
    if (user) out.scale = Pick(kMirvexScales, item.scale);
    return out;
}

// firstRecord is the file position that the record address shifts are added to. It matters only
// for segments that have such a shift, so a caller that does not know it yet can pass 0.
MirvexPlan ToMirvexPlan(const MirvexFuzzPlan& plan, size_t firstRecord)
{
    MirvexPlan out;
    out.lineEnd = Pick(kMirvexLineEnds, plan.lineEnd);
    out.eyes = Pick(kMirvexEyes, plan.eyes);
    out.updateRate = std::to_string(plan.updateRate);
    if (plan.segmentCount) out.segmentCount = std::to_string(*plan.segmentCount);
    out.directoryAddressShift = plan.directoryAddressShift;
    if (plan.totalItems) out.totalItems = std::to_string(*plan.totalItems);
    if (plan.totalBytes) out.totalBytes = std::to_string(*plan.totalBytes);
    for (const MirvexPlanItem& item : plan.systemItems) out.systemItems.push_back(ToMirvexItem(item, false));
    for (const MirvexPlanItem& item : plan.userItems) out.userItems.push_back(ToMirvexItem(item, true));
    for (const MirvexPlanSegment& s : plan.segments) {
        MirvexSegment segment;
        segment.startTime = s.startTime;
        segment.stopTime = s.stopTime;
        segment.startVideoAnnotationCount = s.annotation;
        segment.startVideoAnnotationCountRightEye = s.rightAnnotation;
        segment.endBlock = s.endBlock;
        segment.number = s.number;
        if (s.firstRecordShift) {
            // The sum in 64 bits cannot overflow; only the stored address is narrowed to 32 bits.
            segment.firstRecordAddress =
                static_cast<int32_t>(static_cast<int64_t>(firstRecord) + *s.firstRecordShift);
        }
        segment.numberDataRecords = s.numberDataRecords;
        for (const MirvexPlanRecord& r : s.records) {
            MirvexRecord record;
            record.status = r.status;
            record.mark = r.mark;
            // The writer stores each value through a 64-bit integer; doubles of 2^63 or more
            // would not convert.
            for (int64_t v : r.values) {
                // Up to 2^53 a double holds each integer exactly, so values within the limit reach
                // the writer unchanged.
                const int64_t limit = int64_t{1} << 53;
                record.values.push_back(static_cast<double>(v < -limit ? -limit : v > limit ? limit : v));
            }
            segment.records.push_back(record);
        }
        out.segments.push_back(segment);
    }
    for (const std::vector<int32_t>& e : plan.overtimes) {
        MirvexOvertime entry;
        // Numbers missing from a short entry count as 0: {2, 2} gives an overtime count and a
        // segment, with both field counts 0.
        entry.overtimeCount = e.size() > 0 ? e[0] : 0;
        entry.segment = e.size() > 1 ? e[1] : 0;
        entry.videoFieldCount = e.size() > 2 ? e[2] : 0;
        entry.fileFieldCount = e.size() > 3 ? e[3] : 0;
        out.overtimes.push_back(entry);
    }
    out.overtimeEntryCount = plan.overtimeEntryCount;
    return out;
}

// ---- Mutation ----------------------------------------------------------------------------

uint32_t Below(std::minstd_rand& rng, size_t n)
{
    // Returns a number from 0 to n - 1. For n = 0 it gives 0, which is no valid position in an
    // empty list, so callers that pick an element test for that first.
    return n == 0 ? 0 : static_cast<uint32_t>(rng() % n);
}

// Values at the edges of the widths a file stores: of bytes, 10-bit and 16-bit words, longs.
int64_t Interesting(std::minstd_rand& rng)
{
    static const int64_t kValues[] = {0,     1,     -1,    2,          3,         7,         8,     15,   16,
                                      31,    32,    63,    64,         127,       128,       255,   256,  511,
                                      1023,  1024,  32767, 32768,      65535,     65536,     -128,  -32768,
                                      INT32_MAX, INT32_MIN, 4294967295LL, 1000000, -1000000};
    // About a quarter of the draws are arbitrary instead. This generator gives 1 to 2147483646, so
    // those are positive.
    if (rng() % 4 == 0) return static_cast<int32_t>(rng());
    return kValues[rng() % (sizeof kValues / sizeof kValues[0])];
}

int32_t Interesting32(std::minstd_rand& rng)
{
    // The one table value that does not fit, 4294967295, becomes -1.
    return static_cast<int32_t>(Interesting(rng));
}

// Clears the field in about a quarter of the calls, sets it within 2 of around in another quarter
// and gives it an edge value otherwise. With a true count as around, say 2 segments, the near
// values are 0 to 4, which makes counts that are off by one frequent.
void SetOrClear(std::optional<int32_t>& field, int32_t around, std::minstd_rand& rng)
{
    switch (rng() % 4) {
    case 0: field.reset(); break;
    case 1: field = around + static_cast<int32_t>(rng() % 5) - 2; break;
    default: field = Interesting32(rng); break;
    }
}

// Inserts, removes or copies list entries; `make` gives a new one.
template <typename T, typename Make>
void EditList(std::vector<T>& list, size_t most, std::minstd_rand& rng, Make make)
{
    // Removes one entry, inserts one, repeats a run or cuts the tail. An edit that the list's
    // length does not allow is dropped, so a call can leave the list as it was.
    switch (rng() % 4) {
    case 0:
        if (!list.empty()) list.erase(list.begin() + Below(rng, list.size()));
        break;
    case 1:
        // One more position than there are entries, so the new one can also go last.
        if (list.size() < most) list.insert(list.begin() + Below(rng, list.size() + 1), make());
        break;
    case 2:
        // A copy of a run of entries, so a segment can grow long in a few steps. A list may
        // hold more than `most` already (a Zaltor item table when the wide layout goes).
        if (!list.empty() && list.size() < most) {
            const size_t from = Below(rng, list.size());
            size_t count = 1 + Below(rng, list.size() - from);
            // Shortens the run to the room left: with 6 entries and a limit of 8, a run of 5
            // becomes 2.
            if (count > most - list.size()) count = most - list.size();
            // Copied out first, because a vector must not insert a range of its own elements into
            // itself.
            std::vector<T> copy(list.begin() + from, list.begin() + from + count);
            list.insert(list.begin() + Below(rng, list.size() + 1), copy.begin(), copy.end());
        }
        break;
    default:
        if (list.size() > 1) {
            // Keeps between 1 and size - 1 entries, so the cut removes at least one and does not
            // empty the list.
            const size_t keep = 1 + Below(rng, list.size() - 1);
            list.resize(keep);
        }
        break;
    }
}

BytePatch NewPatch(std::minstd_rand& rng)
{
    BytePatch p;
    // Not fitted to a file, as none is built yet; ApplyPatches wraps it later.
    p.offset = static_cast<int32_t>(rng());
    p.value = static_cast<uint8_t>(rng() % 3 == 0 ? Interesting(rng) : rng());
    return p;
}

}  // namespace

// ---- What the header promises ---------------------------------------------------------------

bool IsPlanInput(const uint8_t* data, size_t size, const char* tag)
{
    // The size is tested first, so that memcmp does not read beyond a short input.
    return size >= kPlanTagSize && std::memcmp(data, tag, kPlanTagSize) == 0;
}

std::vector<uint8_t> EncodePlan(ZaltorPlan& plan)
{
    return Encode(plan, kZaltorPlanTag);
}

std::vector<uint8_t> EncodePlan(MirvexFuzzPlan& plan)
{
    return Encode(plan, kMirvexPlanTag);
}

// Skips the tag without comparing it, so the caller chooses the plan type with IsPlanInput
// beforehand.
void DecodePlan(const uint8_t* data, size_t size, ZaltorPlan& plan)
{
    Decode(data, size, plan);
}

void DecodePlan(const uint8_t* data, size_t size, MirvexFuzzPlan& plan)
{
    Decode(data, size, plan);
}

// Builds the input for a plan. An exception while the file is built, running out of memory
// included, gives false and leaves input unassigned.
bool BuildPlanInput(const ZaltorPlan& plan, std::vector<uint8_t>& input)
{
    try {
        input = BuildZaltorFile(ToZaltorFile(plan)).bytes;
    } catch (const std::exception&) {
        return false;
    }
    // Patching comes before the script is added, so offsets wrap within the file itself and the
    // script keeps the bytes of the plan.
    ApplyPatches(plan.patches, input);
    AppendScript(plan.script, input);
    return true;
}

bool BuildPlanInput(const MirvexFuzzPlan& plan, std::vector<uint8_t>& input)
{
    try {
        // Built with 0 as the first record's position, which is enough unless a segment shifts its
        // record address.
        MirvexFile file = BuildMirvexFile(ToMirvexPlan(plan, 0));
        bool shifted = false;
        for (const MirvexPlanSegment& s : plan.segments) shifted = shifted || s.firstRecordShift.has_value();
        // Record addresses are given from the end of the header, which the first build tells.
        if (shifted) file = BuildMirvexFile(ToMirvexPlan(plan, file.layout.firstRecord));
        input = std::move(file.bytes);
    } catch (const std::exception&) {
        return false;
    }
    ApplyPatches(plan.patches, input);
    AppendScript(plan.script, input);
    return true;
}

// Gives two segments of 14 records each. The first record of a segment has the start flag and the
// last the end flag, and some between them carry a skip count, external data or a mark.
ZaltorPlan ZaltorStartPlan(bool binocular)
{
    ZaltorPlan plan;
    // Position 1 of kZaltorVersions, "V1.31".
    plan.version = 1;
    plan.startAnnotation = 40;
    plan.directoryEnd = 0;
    // HORZ_EYE_POS WORD, VERT_EYE_POS WORD, PUPIL_DIAMETER EVMWORD, EXTERNAL_DATA WORD, MARK_FLAGS BYTE.
    plan.items = {{0, 2}, {1, 2}, {2, 1}, {3, 2}, {4, 0}};
    // R_HORZ_EYE_POS, R_VERT_EYE_POS and R_PUPIL_DIAM, each as WORD.
    if (binocular) plan.items.insert(plan.items.end(), {{5, 2}, {6, 2}, {7, 2}});
    const int32_t starts[2] = {600, 2400};
    for (int s = 0; s < 2; ++s) {
        ZaltorPlanSegment segment;
        segment.startField = starts[s];
        // The last record lies 15 fields after the start, 13 steps plus the skip of 2, and so
        // before the stop field.
        segment.stopField = starts[s] + 30;
        for (int i = 0; i < 14; ++i) {
            // Runs from 0 to 13 in the first segment and from 100 to 113 in the second, so a value
            // tells which record it came from.
            const int64_t v = s * 100 + i;
            ZaltorPlanRecord r;
            if (i == 0) r.flags |= 0x80;
            if (i == 13) r.flags |= 0x20;
            if (i == 4) {
                r.flags |= 0x10;
                r.skip = 2;
            }
            // Records 2, 7 and 12 carry external data, records 3 and 9 a mark, so no record has
            // both.
            if (i % 5 == 2) {
                r.flags |= 0x08;
                r.xdat = v + 7;
            }
            if (i % 6 == 3) {
                r.flags |= 0x04;
                r.mark = i;
            }
            // In the order of the items. The two zeros stand in the places of EXTERNAL_DATA and
            // MARK_FLAGS, whose values come from xdat and mark. The remainder keeps the pupil
            // within ten bits. A monocular plan has five items, and ToZaltorFile ignores the last
            // three values.
            r.values = {-v * 3, v * 5, (v * 37) % 1024, 0, 0, v, -v, 300 + v};
            segment.records.push_back(r);
        }
        plan.segments.push_back(segment);
    }
    plan.script = {0x02, 0x13, 0x40, 0x51, 0x66, 0x97, 0x88, 0x1A};
    return plan;
}

MirvexFuzzPlan MirvexStartPlan(bool binocular)
{
    MirvexFuzzPlan plan;
    plan.eyes = binocular ? 1 : 0;
    // start_of_record VT_UI1, status VT_UI1, overtime_count VT_UI2, mark_value Byte, XDAT UInt16,
    // pupil_pos_horz VT_I2, pupil_pos_vert Int16, pupil_diam VT_R4, horz/vert_gaze_coord Single.
    plan.systemItems = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 2, 0}, {4, 3, 0},
                        {5, 4, 0}, {6, 5, 0}, {7, 6, 0}, {8, 7, 0}, {9, 6, 0}};
    // left_pupil_diam VT_R4 and right_pupil_diam Single.
    if (binocular) plan.systemItems.insert(plan.systemItems.end(), {{10, 6, 0}, {11, 7, 0}});
    // CR_pos_horz VT_I2 with scale "0,5", CR_pos_vert Int16 with "0.25" and head_distance VT_UI4
    // without a scale. The first two use a comma and a point as the decimal sign.
    plan.userItems = {{14, 4, 1}, {15, 5, 2}, {16, 12, 0}};
    for (int s = 0; s < 2; ++s) {
        MirvexPlanSegment segment;
        // The segments run from 120 to 132 and from 600 to 612.
        segment.startTime = 120 + 480 * s;
        segment.stopTime = segment.startTime + 12;
        segment.annotation = 17 + s;
        for (int i = 0; i < 8; ++i) {
            MirvexPlanRecord r;
            // Changes both halves of the byte from record to record: 0x30, 0x21, 0x12, 0x03 and so
            // on.
            r.status = static_cast<uint8_t>(0x30 ^ (i * 0x11));
            // The first value is the lost-field count. It is 2 in the fourth record of the second
            // segment, which the overtime entry below repeats: count 2, segment 2, video field 6
            // and file field 4.
            r.values = {s == 1 && i == 3 ? 2 : 0, i % 4, 1000 + i, 212 - i, -35 + i, 5 + i, i, -i, 101, 42, 30, 7};
            segment.records.push_back(r);
        }
        plan.segments.push_back(segment);
    }
    plan.overtimes = {{2, 2, 6, 4}};
    plan.script = {0x02, 0x13, 0x40, 0x51, 0x66, 0x97, 0x88, 0x1A};
    return plan;
}

// Makes one random edit to the plan in place. An edit that finds nothing to work on, such as a
// record change in a plan without records, leaves the plan as it was.
void MutatePlan(ZaltorPlan& plan, std::minstd_rand& rng)
{
    const auto newRecord = [&] {
        ZaltorPlanRecord r;
        // About three quarters of the new records have no flags, so they fit in the middle of a
        // segment. They get a zero for each item.
        r.flags = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0);
        r.values.assign(plan.items.size(), 0);
        return r;
    };
    // Picked ahead of the switch, and null where the plan has none. Editing a list can move its
    // entries, so no case uses one of these pointers after changing the list that holds it.
    ZaltorPlanSegment* segment = plan.segments.empty() ? nullptr : &plan.segments[Below(rng, plan.segments.size())];
    ZaltorPlanRecord* record =
        segment == nullptr || segment->records.empty() ? nullptr : &segment->records[Below(rng, segment->records.size())];
    // Cases 0 to 20 are written out; 21 falls to the default, which edits the patches or the
    // script.
    switch (rng() % 22) {
    case 0: plan.wideLayout = !plan.wideLayout; break;
    case 1: plan.version = static_cast<uint8_t>(rng()); break;
    case 2: plan.updateRate = Interesting32(rng); break;
    case 3: SetOrClear(plan.startAnnotation, 0, rng); break;
    // Counts and the item table: which items, at which bit widths.
    case 4:
        // The values of existing records do not move along: after an item is removed from the
        // middle, later values belong to the next item.
        EditList(plan.items, plan.wideLayout ? 30 : 20, rng,
                 [&] { return ZaltorPlanItem{static_cast<uint8_t>(rng() % 40), static_cast<uint8_t>(rng() % 6)}; });
        break;
    case 5:
        if (!plan.items.empty()) plan.items[Below(rng, plan.items.size())].name = static_cast<uint8_t>(rng() % 40);
        break;
    case 6:
        if (!plan.items.empty()) plan.items[Below(rng, plan.items.size())].type = static_cast<uint8_t>(rng() % 6);
        break;
    case 7: SetOrClear(plan.dataItemCount, static_cast<int32_t>(plan.items.size()), rng); break;
    case 8: SetOrClear(plan.userSegments, static_cast<int32_t>(plan.segments.size()), rng); break;
    // The remainder keeps the count between -7 and 7.
    case 9: (rng() & 1 ? plan.pseudoSegments : plan.minuteSegments) = Interesting32(rng) % 8; break;
    case 10:
        EditList(plan.segments, kMostSegments, rng, [&] { return ZaltorPlanSegment{}; });
        break;
    case 11:
        if (segment != nullptr) (rng() & 1 ? segment->startField : segment->stopField) = Interesting32(rng);
        break;
    case 12:
        if (segment != nullptr) EditList(segment->records, kMostRecords, rng, newRecord);
        break;
    // Records: their flags (start, end, skip, external data, mark) and values.
    case 13:
        // Flips one of the eight bits, among them 0x01, 0x02 and 0x40, which DecodeRecord does not
        // test.
        if (record != nullptr) record->flags ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
    case 14:
        if (record != nullptr) {
            // A record may have fewer values than the plan has items, for instance after one was
            // added. Zeros fill the gap, so that each item can be picked.
            if (record->values.size() < plan.items.size()) record->values.resize(plan.items.size());
            if (!record->values.empty()) record->values[Below(rng, record->values.size())] = Interesting(rng);
        }
        break;
    case 15:
        if (record != nullptr) {
            switch (rng() % 4) {
            case 0: record->skip = static_cast<uint8_t>(Interesting(rng)); break;
            case 1: record->xdat = Interesting(rng); break;
            case 2: record->rightXdat = Interesting(rng); break;
            default: record->mark = Interesting(rng); break;
            }
        }
        break;
    // The directory, its end and the offsets of the data.
    case 16:
        // The first edit of the directory starts it with one entry per segment, in order, so that
        // the change below is made to a full directory rather than an empty one.
        if (!plan.ownDirectory) {
            plan.ownDirectory = true;
            plan.directory.clear();
            for (size_t i = 0; i < plan.segments.size(); ++i) {
                plan.directory.push_back(ZaltorPlanEntry{0, {static_cast<int32_t>(i), 0, 0}});
            }
        }
        EditList(plan.directory, 2 * kMostSegments, rng, [&] {
            ZaltorPlanEntry e;
            e.kind = static_cast<uint8_t>(rng() % 3);
            for (int32_t& v : e.values) v = Interesting32(rng);
            return e;
        });
        break;
    case 17:
        if (!plan.directory.empty()) {
            ZaltorPlanEntry& e = plan.directory[Below(rng, plan.directory.size())];
            // About one time in three the kind changes. Otherwise one number takes an edge value
            // or lands between 2048 and 2559, at or just after the unshifted data start.
            if (rng() % 3 == 0) e.kind = static_cast<uint8_t>(rng() % 3);
            else e.values[rng() % 3] = rng() & 1 ? Interesting32(rng) : 2048 + static_cast<int32_t>(rng() % 512);
        }
        break;
    // ToZaltorFile keeps the low byte, so a step from 0xFF to 256 gives 0.
    case 18: SetOrClear(plan.directoryEnd, rng() & 1 ? 0xFF : 0xFE, rng); break;
    // Half of the shifts lie anywhere within 4095 either way; the rest stay between -32 and 31, so
    // that data starting a few bytes off come up often.
    case 19: plan.dataStartShift = rng() & 1 ? Interesting32(rng) % 4096 : static_cast<int32_t>(rng() % 64) - 32; break;
    case 20:
        if (rng() & 1) plan.trailingData.push_back(static_cast<uint8_t>(rng()));
        else plan.trailingData.clear();
        break;
    default:
        // An empty script grows by one byte here, and AppendScript supplies the others.
        if (rng() & 1) EditList(plan.patches, kMostPatches, rng, [&] { return NewPatch(rng); });
        else if (!plan.script.empty()) plan.script[Below(rng, plan.script.size())] = static_cast<uint8_t>(rng());
        else plan.script.push_back(static_cast<uint8_t>(rng()));
        break;
    }
}

void MutatePlan(MirvexFuzzPlan& plan, std::minstd_rand& rng)
{
    // One value for each item of both lists: the length given to new records, and the basis for
    // the item and byte totals tried below.
    const size_t valueCount = plan.systemItems.size() + plan.userItems.size();
    const auto newItem = [&] {
        // The divisors equal the lengths of the name, type and scale tables, so a longer table
        // needs its divisor raised for the new entries to be drawn.
        return MirvexPlanItem{static_cast<uint8_t>(rng() % 20), static_cast<uint8_t>(rng() % 20),
                              static_cast<uint8_t>(rng() % 8)};
    };
    MirvexPlanSegment* segment = plan.segments.empty() ? nullptr : &plan.segments[Below(rng, plan.segments.size())];
    MirvexPlanRecord* record =
        segment == nullptr || segment->records.empty() ? nullptr : &segment->records[Below(rng, segment->records.size())];
    switch (rng() % 18) {
    // The header: line ends, the eyes, the rate and the counts it promises.
    case 0: plan.lineEnd = static_cast<uint8_t>(rng() % 4); break;
    case 1: plan.eyes = static_cast<uint8_t>(rng() % 4); break;
    case 2: plan.updateRate = Interesting32(rng); break;
    case 3: SetOrClear(plan.segmentCount, static_cast<int32_t>(plan.segments.size()), rng); break;
    case 4: plan.directoryAddressShift = rng() & 1 ? Interesting32(rng) : static_cast<int32_t>(rng() % 64) - 32; break;
    case 5:
        // Two bytes an item is only a rough middle for the byte total, as the types differ in
        // width.
        if (rng() & 1) SetOrClear(plan.totalItems, static_cast<int32_t>(valueCount), rng);
        else SetOrClear(plan.totalBytes, static_cast<int32_t>(valueCount * 2), rng);
        break;
    // The item lists: which items, of which types.
    case 6:
        if (rng() & 1) {
            EditList(plan.systemItems, kMostItems, rng, newItem);
        } else if (!plan.systemItems.empty()) {
            MirvexPlanItem& item = plan.systemItems[Below(rng, plan.systemItems.size())];
            (rng() & 1 ? item.type : item.name) = static_cast<uint8_t>(rng() % 20);
        }
        break;
    case 7:
        if (rng() & 1) {
            EditList(plan.userItems, kMostItems, rng, newItem);
        } else if (!plan.userItems.empty()) {
            MirvexPlanItem& item = plan.userItems[Below(rng, plan.userItems.size())];
            switch (rng() % 3) {
            case 0: item.type = static_cast<uint8_t>(rng() % 20); break;
            case 1: item.scale = static_cast<uint8_t>(rng() % 8); break;
            default: item.name = static_cast<uint8_t>(rng() % 20); break;
            }
        }
        break;
    // Segments and their directory entries.
    case 8: EditList(plan.segments, kMostSegments, rng, [] { return MirvexPlanSegment{}; }); break;
    case 9:
        if (segment != nullptr) {
            switch (rng() % 7) {
            case 0: segment->startTime = Interesting32(rng); break;
            case 1: segment->stopTime = Interesting32(rng); break;
            case 2: (rng() & 1 ? segment->annotation : segment->rightAnnotation) = Interesting32(rng); break;
            case 3: segment->endBlock = !segment->endBlock; break;
            case 4: SetOrClear(segment->number, static_cast<int32_t>(plan.segments.size()), rng); break;
            case 5: SetOrClear(segment->firstRecordShift, 0, rng); break;
            default: SetOrClear(segment->numberDataRecords, static_cast<int32_t>(segment->records.size()), rng); break;
            }
        }
        break;
    case 10:
        if (segment != nullptr) {
            EditList(segment->records, kMostRecords, rng, [&] {
                MirvexPlanRecord r;
                r.values.assign(valueCount, 0);
                return r;
            });
        }
        break;
    // Records: the block marks, the status byte, the values (the lost-field count first).
    case 11:
        if (record != nullptr) {
            static const uint8_t kMarks[] = {0xFA, 0xFB, 0xFE, 0x00, 0xFC, 0xFD};
            record->mark = rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : kMarks[rng() % 6];
        }
        break;
    case 12:
        if (record != nullptr) record->status = static_cast<uint8_t>(rng());
        break;
    case 13:
        if (record != nullptr) {
            // Filled up with zeros first, since items may have been added after the record was
            // made.
            if (record->values.size() < valueCount) record->values.resize(valueCount);
            if (!record->values.empty()) {
                // About a third of the edits go straight to the lost-field count, which a draw
                // over all values would seldom hit.
                const size_t at = rng() % 3 == 0 ? 0 : Below(rng, record->values.size());
                record->values[at] = Interesting(rng);
            }
        }
        break;
    // The overtime directory.
    case 14:
        EditList(plan.overtimes, 2 * kMostSegments, rng, [&] {
            // Segment numbers count from 1, so the range 1 to 3 goes one past the two segments of
            // the start plan.
            return std::vector<int32_t>{Interesting32(rng) % 8, 1 + static_cast<int32_t>(rng() % 3),
                                        static_cast<int32_t>(rng() % 16), static_cast<int32_t>(rng() % 16)};
        });
        break;
    case 15:
        if (!plan.overtimes.empty()) {
            std::vector<int32_t>& entry = plan.overtimes[Below(rng, plan.overtimes.size())];
            // A decoded entry may be shorter; padding it with zeros makes the index below valid.
            entry.resize(4);
            entry[rng() % 4] = rng() & 1 ? Interesting32(rng) : static_cast<int32_t>(rng() % 20);
        }
        break;
    case 16: SetOrClear(plan.overtimeEntryCount, static_cast<int32_t>(plan.overtimes.size()), rng); break;
    default:
        if (rng() & 1) EditList(plan.patches, kMostPatches, rng, [&] { return NewPatch(rng); });
        else if (!plan.script.empty()) plan.script[Below(rng, plan.script.size())] = static_cast<uint8_t>(rng());
        else plan.script.push_back(static_cast<uint8_t>(rng()));
        break;
    }
}
