// The custom mutator of the Zaltor and Mirvex targets: plan inputs have a field of their plan
// edited, or are lowered to the bytes of the file they describe and mutated as bytes; other
// inputs are mutated as bytes, and now and then replaced by a plan to start from.
#include <cstring>

#include "fixture_plans.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

template <typename Plan>
size_t MutateAs(uint8_t* data, size_t size, size_t maxSize, std::minstd_rand& rng, Plan (*start)(bool))
{
    const auto store = [&](const std::vector<uint8_t>& bytes) -> bool {
        if (bytes.size() > maxSize) return false;
        std::memcpy(data, bytes.data(), bytes.size());
        return true;
    };
    Plan plan;
    if (size >= kPlanTagSize && std::memcmp(data, EncodePlan(plan).data(), kPlanTagSize) == 0) {
        DecodePlan(data, size, plan);
        const unsigned choice = rng() % 10;
        if (choice < 6) {
            for (unsigned edits = 1 + rng() % 3; edits > 0; --edits) MutatePlan(plan, rng);
            const std::vector<uint8_t> bytes = EncodePlan(plan);
            if (store(bytes)) return bytes.size();
        } else if (choice < 8) {
            // The file the plan describes, its bytes mutated from here on.
            std::vector<uint8_t> bytes;
            if (BuildPlanInput(plan, bytes) && store(bytes)) return LLVMFuzzerMutate(data, bytes.size(), maxSize);
        }
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    if (rng() % 8 == 0) {
        plan = start(rng() & 1);
        MutatePlan(plan, rng);
        const std::vector<uint8_t> bytes = EncodePlan(plan);
        if (store(bytes)) return bytes.size();
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

}  // namespace

size_t MutatePlanInput(uint8_t* data, size_t size, size_t maxSize, unsigned seed, const char* tag)
{
    std::minstd_rand rng(seed);
    if (std::memcmp(tag, kZaltorPlanTag, kPlanTagSize) == 0) {
        return MutateAs<ZaltorPlan>(data, size, maxSize, rng, ZaltorStartPlan);
    }
    return MutateAs<MirvexFuzzPlan>(data, size, maxSize, rng, MirvexStartPlan);
}

bool FileBytesOf(const uint8_t* data, size_t size, const char* tag, std::vector<uint8_t>& bytes)
{
    if (!IsPlanInput(data, size, tag)) {
        bytes.assign(data, data + size);
        return true;
    }
    if (std::memcmp(tag, kZaltorPlanTag, kPlanTagSize) == 0) {
        ZaltorPlan plan;
        DecodePlan(data, size, plan);
        return BuildPlanInput(plan, bytes);
    }
    MirvexFuzzPlan plan;
    DecodePlan(data, size, plan);
    return BuildPlanInput(plan, bytes);
}
