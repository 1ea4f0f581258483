// Placeholder until the Zaltor reader lands: every open fails.
#include "reader_makers.h"

#include "last_error.h"

namespace {

class PendingZaltorReader final : public ReaderBase {
public:
    HRESULT OpenFileForReading(BSTR, LONG*, SAFEARRAY**, LONG*, LONG*) override
    {
        return ReportFailure(OLESTR("The Zaltor reader is not available"));
    }
    HRESULT CloseFile() override { return S_OK; }
    HRESULT FindRecord(LONG, LONG) override { return E_FAIL; }
    HRESULT ReadDataRecord(SAFEARRAY**, LONG*) override { return E_FAIL; }
    HRESULT GetSegmentInfo(LONG, LONG*, double*, double*, LONG*, LONG*) override { return E_FAIL; }
    HRESULT GetOvertimeInfo(LONG, LONG*, LONG*, LONG*, LONG*) override { return E_FAIL; }
    HRESULT GetFileInfo(KIVFile_HeaderData*) override { return E_FAIL; }
};

}  // namespace

ReaderBase* NewZaltorReader()
{
    return new PendingZaltorReader();
}
