/*
 * Allocates a Vistrel reader and hands it out as a ReaderBase pointer.
 */
#include "reader_makers.h"
#include "reader_vistrel2.h"

ReaderBase* NewVistrelReader()
{
    return new ReaderVistrel2();
}
