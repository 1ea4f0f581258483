/*
 * Hands out a new reader, with no file open yet.
 */
#include "reader_makers.h"
#include "reader_vistrel2.h"

FormatReader* NewVistrelReader()
{
    return new ReaderVistrel2();
}
