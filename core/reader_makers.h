// Each format module provides the maker of its reader; the file object calls them.
#pragma once
#include "reader_base.h"

// Each throws std::bad_alloc when memory runs out.
ReaderBase* NewVistrelReader();
ReaderBase* NewMirvexReader();
ReaderBase* NewZaltorReader();
