// Creates the reader of a detected format.
#pragma once
#include "format_detection.h"
#include "reader_base.h"

// Null for FileFormat::Unknown; throws std::bad_alloc when memory runs out.
ReaderBase* CreateReader(FileFormat format);
