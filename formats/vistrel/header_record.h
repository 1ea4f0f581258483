// The fixed header record of a Vistrel file: only the file name comes from the client.
#pragma once
#include <KIVFileLib2.h>

// Fills header with new texts: a copy of filename exactly as given, the rest fixed.
// E_OUTOFMEMORY (header left with null texts) if a text cannot be made.
HRESULT MakeVistrelHeader(BSTR filename, KIVFile_HeaderData* header);
// Fills copy with the values of header, every text a new copy; E_OUTOFMEMORY (copy left
// with null texts) if one cannot be made.
HRESULT CopyHeader(const KIVFile_HeaderData& header, KIVFile_HeaderData* copy);
// Frees the texts of header and sets them to null.
void FreeHeaderTexts(KIVFile_HeaderData* header);
