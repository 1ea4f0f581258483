/*
 * Maps a detected format to a new reader, which the caller must delete; Unknown gives null.
 */
#include "reader_factory.h"

#include "reader_makers.h"

FormatReader* CreateReader(FileFormat format)
{
    switch (format) {
    case FileFormat::Vistrel: return NewVistrelReader();
    case FileFormat::Mirvex: return NewMirvexReader();
    case FileFormat::Zaltor: return NewZaltorReader();
    case FileFormat::Unknown: break;
    }
    return nullptr;
}
