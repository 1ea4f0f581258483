// The module-wide time-format flag: false selects the old format ("time" text and
// "total_secs"), true the new one ("time_secs" only). Only SetTimeFormat changes it.
#pragma once
#include <atomic>

extern std::atomic<bool> g_useNewTimeFormat;

inline bool UseNewTimeFormat()
{
    return g_useNewTimeFormat.load(std::memory_order_relaxed);
}
