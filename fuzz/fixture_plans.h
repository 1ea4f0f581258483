// Fixture plans for the structure-aware fuzzing of the Zaltor and Mirvex targets. A plan input
// is a tag and the plan's fields (counts, offsets, bit widths, item types, line ends, block
// marks, record values, byte patches and the call script) in a compact coding; the target
// writes the file with our fixture writers. The custom mutator edits a field of the plan,
// lowers the plan to the file's bytes and mutates those, or mutates plain file bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

// Bytes that the same Visit function writes a plan into and reads it back from. Reading past
// the end gives zeros and empty lists, so any bytes read as some plan.
class PlanCoder {
public:
    explicit PlanCoder(std::vector<uint8_t>* out) : m_out(out) {}
    PlanCoder(const uint8_t* data, size_t size) : m_in(data), m_size(size) {}

    void Int(int64_t& value);
    void Int(int32_t& value);
    void Byte(uint8_t& value);
    void Flag(bool& value);
    void Optional(std::optional<int32_t>& value);
    void Bytes(std::vector<uint8_t>& bytes, size_t most);
    // A list of at most `most` entries, each coded by each(entry).
    template <typename T, typename Each>
    void List(std::vector<T>& list, size_t most, Each each)
    {
        int64_t count = static_cast<int64_t>(list.size());
        Int(count);
        if (m_out == nullptr) {
            if (count < 0) count = 0;
            list.assign(static_cast<size_t>(count) < most ? static_cast<size_t>(count) : most, T{});
        }
        for (T& entry : list) each(entry);
    }

private:
    uint64_t Varint(uint64_t value);
    std::vector<uint8_t>* m_out = nullptr;
    const uint8_t* m_in = nullptr;
    size_t m_size = 0;
    size_t m_at = 0;
};

// A byte of the built file set to a value (offset taken modulo the file's length).
struct BytePatch {
    int32_t offset = 0;
    uint8_t value = 0;
};

struct ZaltorPlanRecord {
    uint8_t flags = 0;  // 0x80 start, 0x20 end, 0x10 skip, 0x08 external data, 0x04 mark
    uint8_t skip = 0;
    int64_t xdat = 0;
    int64_t rightXdat = 0;
    int64_t mark = 0;
    std::vector<int64_t> values;  // by position in the item table
};

struct ZaltorPlanSegment {
    int32_t startField = 0;
    int32_t stopField = 0;
    std::vector<ZaltorPlanRecord> records;
};

struct ZaltorPlanEntry {
    uint8_t kind = 0;  // 0 the segment `values[0]`, 1 a spare entry, 2 a raw entry
    int32_t values[3] = {0, 0, 0};
};

struct ZaltorPlanItem {
    uint8_t name = 0;  // into the table of item names (past its end: an unknown name)
    uint8_t type = 0;  // into the table of types, whose widths are 8, 10, 16 and 32 bits
};

struct ZaltorPlan {
    uint8_t version = 0;
    bool wideLayout = false;
    int32_t updateRate = 60;
    std::optional<int32_t> startAnnotation;
    std::vector<ZaltorPlanItem> items;
    std::optional<int32_t> dataItemCount;
    std::optional<int32_t> userSegments;
    int32_t pseudoSegments = 0;
    int32_t minuteSegments = 0;
    std::vector<ZaltorPlanSegment> segments;
    bool ownDirectory = false;
    std::vector<ZaltorPlanEntry> directory;
    std::optional<int32_t> directoryEnd;  // the byte after the last entry
    int32_t dataStartShift = 0;           // added to the data region's offset, 2048
    std::vector<uint8_t> trailingData;
    std::vector<BytePatch> patches;
    std::vector<uint8_t> script;  // the call script of the file target (8 bytes)
};

struct MirvexPlanRecord {
    uint8_t status = 0x30;
    uint8_t mark = 0xFA;
    std::vector<int64_t> values;  // items 2 onward
};

struct MirvexPlanSegment {
    int32_t startTime = 0;
    int32_t stopTime = 0;
    int32_t annotation = 0;
    int32_t rightAnnotation = 0;
    bool endBlock = true;
    std::optional<int32_t> number;
    std::optional<int32_t> firstRecordShift;  // added to the true address
    std::optional<int32_t> numberDataRecords;
    std::vector<MirvexPlanRecord> records;
};

struct MirvexPlanItem {
    uint8_t name = 0;   // into the table of item names
    uint8_t type = 0;   // into the table of type texts (past the sound ones: texts no type has)
    uint8_t scale = 0;  // user items: into the table of scale texts
};

struct MirvexFuzzPlan {
    uint8_t lineEnd = 0;  // "\r\n", "\n", "\r", "\n\r"
    uint8_t eyes = 0;     // "Monocular", "Binocular", "Both", ""
    int32_t updateRate = 60;
    std::optional<int32_t> segmentCount;
    int32_t directoryAddressShift = 0;
    std::optional<int32_t> totalItems;
    std::optional<int32_t> totalBytes;
    std::vector<MirvexPlanItem> systemItems;
    std::vector<MirvexPlanItem> userItems;
    std::vector<MirvexPlanSegment> segments;
    std::vector<std::vector<int32_t>> overtimes;  // overtime count, segment, video field, file field
    std::optional<int32_t> overtimeEntryCount;
    std::vector<BytePatch> patches;
    std::vector<uint8_t> script;
};

// Plan inputs begin with one of these tags.
constexpr char kZaltorPlanTag[] = "\x01ZPL";
constexpr char kMirvexPlanTag[] = "\x01MPL";
constexpr size_t kPlanTagSize = 4;

bool IsPlanInput(const uint8_t* data, size_t size, const char* tag);
std::vector<uint8_t> EncodePlan(ZaltorPlan& plan);
std::vector<uint8_t> EncodePlan(MirvexFuzzPlan& plan);
void DecodePlan(const uint8_t* data, size_t size, ZaltorPlan& plan);
void DecodePlan(const uint8_t* data, size_t size, MirvexFuzzPlan& plan);

// The file a plan describes, written by the fixture writers, with the call script behind it.
// False when the writers refuse the plan (a directory that runs into the data, ...).
bool BuildPlanInput(const ZaltorPlan& plan, std::vector<uint8_t>& input);
bool BuildPlanInput(const MirvexFuzzPlan& plan, std::vector<uint8_t>& input);

// Recordings to start from: realistic files of one eye and of both.
ZaltorPlan ZaltorStartPlan(bool binocular);
MirvexFuzzPlan MirvexStartPlan(bool binocular);

// Changes one field of the plan, chosen by rng.
void MutatePlan(ZaltorPlan& plan, std::minstd_rand& rng);
void MutatePlan(MirvexFuzzPlan& plan, std::minstd_rand& rng);

// The custom mutator of a target whose plan inputs carry tag.
size_t MutatePlanInput(uint8_t* data, size_t size, size_t maxSize, unsigned seed, const char* tag);
// The file bytes of an input of a target whose plan inputs carry tag: the built file for a
// plan input, the input itself otherwise; false for a plan the writers refuse.
bool FileBytesOf(const uint8_t* data, size_t size, const char* tag, std::vector<uint8_t>& bytes);
