/*
 * Makes the Zaltor-format reader behind the FormatReader interface; the caller owns it.
 */
#include "reader_makers.h"
#include "reader_zaltor_format.h"

FormatReader* NewZaltorReader()
{
    return new ReaderZaltorFormat();
}
