// A reader of one format as the file object holds it: the reader contract (reader_base.h) and
// the bulk read (bulk_read.h), served by the same object, so the object reaches both without
// asking the reader what it is.
#pragma once
#include "bulk_read.h"
#include "reader_base.h"

class FormatReader : public ReaderBase, public BulkRecordReader {
};
