// Creates the reader of a detected format.
#pragma once
#include "format_detection.h"
#include "format_reader.h"

// Null for FileFormat::Unknown; throws std::bad_alloc when memory runs out.
FormatReader* CreateReader(FileFormat format);
