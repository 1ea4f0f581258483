/*
 * Creates a Mirvex reader and returns it as its base type.
 */
#include "reader_makers.h"
#include "reader_mirvex_format.h"

ReaderBase* NewMirvexReader()
{
    return new ReaderMirvexFormat();
}
