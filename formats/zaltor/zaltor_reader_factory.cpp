/*
 * Allocates a new Zaltor-format reader and returns it as its base type.
 */
#include "reader_makers.h"
#include "reader_zaltor_format.h"

ReaderBase* NewZaltorReader()
{
    return new ReaderZaltorFormat();
}
