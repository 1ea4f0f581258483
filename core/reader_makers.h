// Each format module provides the maker of its reader; the file object calls them.
#pragma once
#include "format_reader.h"

// Each throws std::bad_alloc when memory runs out.
FormatReader* NewVistrelReader();
FormatReader* NewMirvexReader();
FormatReader* NewZaltorReader();
