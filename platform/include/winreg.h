// The registry (filled in with the server support).
#pragma once
#include "basetsd_kiv.h"
