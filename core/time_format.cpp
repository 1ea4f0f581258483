/*
 * Holds the one shared flag, which starts as the old format.
 */
#include "time_format.h"

std::atomic<bool> g_useNewTimeFormat{false};
