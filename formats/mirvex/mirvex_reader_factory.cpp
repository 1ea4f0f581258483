/*
 * Makes a new Mirvex reader on the heap; the caller owns it.
 */
#include "reader_makers.h"
#include "reader_mirvex_format.h"

FormatReader* NewMirvexReader()
{
    return new ReaderMirvexFormat();
}
