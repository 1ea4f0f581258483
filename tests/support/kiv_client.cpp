/*
 * Drives a file object for tests and turns the BSTRs, VARIANTs and SAFEARRAYs it gives into UTF-8
 * strings and plain structs. Open and Read hand their arrays to ItemNames and DescribeRecord,
 * which check the shape before copying the elements out, and then destroy the arrays. A failed
 * call on the file comes back as the HRESULT in the result, whereas a malformed array or an object
 * that cannot be created throws std::runtime_error.
 */
#include "kiv_client.h"

#include <charconv>
#include <stdexcept>

#include "kiv_file.h"
#include "utf_conversion.h"

std::string Utf8(const std::u16string& text)
{
    return kivutf::ToUtf8(text);
}

std::string Utf8(BSTR text)
{
    if (text == nullptr) return "<null>";
    // The length comes from the BSTR itself, so a null character inside the text does not cut it
    // short.
    return kivutf::ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

std::u16string Utf16(const std::string& utf8)
{
    return kivutf::ToUtf16(utf8);
}

namespace {

// to_chars without a precision gives the shortest text that reads back to the same value of type
// T. The type matters: the float 0.1f gives "0.1", but widened to double it would give
// "0.10000000149011612". No terminator is written, so the string ends at result.ptr.
template <typename T>
std::string Shortest(T value)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string DescribeVariant(const VARIANT& v)
{
    switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_I1: return "I1 " + std::to_string(static_cast<int>(v.cVal));
    case VT_UI1: return "UI1 " + std::to_string(static_cast<int>(v.bVal));
    case VT_I2: return "I2 " + std::to_string(v.iVal);
    case VT_UI2: return "UI2 " + std::to_string(v.uiVal);
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    case VT_UI4: return "UI4 " + std::to_string(v.ulVal);
    case VT_R4: return "R4 " + Shortest(v.fltVal);
    case VT_R8: return "R8 " + Shortest(v.dblVal);
    // VARIANT_TRUE is -1. Some other nonzero value, such as 1, shows as "BOOL ?" so that a
    // comparison catches it.
    case VT_BOOL: return v.boolVal == VARIANT_TRUE ? "BOOL true" : (v.boolVal == 0 ? "BOOL false" : "BOOL ?");
    case VT_BSTR: return "BSTR " + Utf8(v.bstrVal);
    // A type without a case shows as its number: VT_DATE, which is 7, gives "VT7".
    default: return "VT" + std::to_string(v.vt);
    }
}

std::vector<std::string> DescribeRecord(SAFEARRAY* record)
{
    std::vector<std::string> out;
    if (record == nullptr) return out;
    VARTYPE vt = VT_EMPTY;
    LONG lower = -1, upper = -1;
    if (SafeArrayGetDim(record) != 1 || FAILED(SafeArrayGetVartype(record, &vt)) || vt != VT_VARIANT ||
        FAILED(SafeArrayGetLBound(record, 1, &lower)) || lower != 0 || FAILED(SafeArrayGetUBound(record, 1, &upper))) {
        throw std::runtime_error("a record is not a one-dimensional VARIANT array with lower bound 0");
    }
    // The upper bound is inclusive. An array without elements has upper bound -1 and gives an
    // empty list, as a null record does.
    for (LONG i = 0; i <= upper; ++i) {
        VARIANT element;
        VariantInit(&element);
        if (FAILED(SafeArrayGetElement(record, &i, &element))) throw std::runtime_error("SafeArrayGetElement failed");
        out.push_back(DescribeVariant(element));
        // SafeArrayGetElement copies the element, with a string of its own for a BSTR, so each
        // copy is cleared here and the array keeps its own.
        VariantClear(&element);
    }
    return out;
}

std::vector<std::string> ItemNames(SAFEARRAY* names)
{
    std::vector<std::string> out;
    if (names == nullptr) return out;
    VARTYPE vt = VT_EMPTY;
    LONG lower = -1, upper = -1;
    if (SafeArrayGetDim(names) != 1 || FAILED(SafeArrayGetVartype(names, &vt)) || vt != VT_BSTR ||
        FAILED(SafeArrayGetLBound(names, 1, &lower)) || lower != 0 || FAILED(SafeArrayGetUBound(names, 1, &upper))) {
        throw std::runtime_error("the item names are not a one-dimensional BSTR array with lower bound 0");
    }
    for (LONG i = 0; i <= upper; ++i) {
        BSTR name = nullptr;
        if (FAILED(SafeArrayGetElement(names, &i, &name))) throw std::runtime_error("SafeArrayGetElement failed");
        out.push_back(Utf8(name));
        // The name is a copy that SafeArrayGetElement made for the caller, freed apart from the
        // array.
        SysFreeString(name);
    }
    return out;
}

// The caller owns the reference it gets and must call Release on it.
IKIVFile* CreateKIVFile()
{
    IKIVFile* file = nullptr;
    if (FAILED(CKIVFile::CreateInstance(nullptr, IID_IKIVFile, reinterpret_cast<void**>(&file)))) {
        throw std::runtime_error("cannot create a KIVFile object");
    }
    return file;
}

namespace {

CKIVFile* CreateObject()
{
    CKIVFile* object = nullptr;
    if (FAILED(CKIVFile::Create(&object))) throw std::runtime_error("cannot create a KIVFile object");
    return object;
}

}  // namespace

// Both members point to the same object and share one reference, which the destructor releases
// once, through m_file. m_object is declared first, so it is set before m_file is initialised from
// it.
KivClient::KivClient() : m_object(CreateObject()), m_file(m_object) {}

KivClient::~KivClient()
{
    m_file->Release();
}

OpenResult KivClient::Open(const std::string& path)
{
    OpenResult result;
    Bstr name(path);
    SAFEARRAY* names = nullptr;
    result.hr = m_file->OpenFileForReading(name.get(), &result.segmentCount, &names, &result.itemCount,
                                           &result.overtimeCount);
    // After a failure the result keeps only the HRESULT and whatever counts the call wrote; items
    // stays empty.
    if (SUCCEEDED(result.hr)) {
        result.items = ItemNames(names);
        SafeArrayDestroy(names);
    }
    return result;
}

ReadResult KivClient::Read()
{
    ReadResult result;
    SAFEARRAY* record = nullptr;
    result.hr = m_file->ReadDataRecord(&record, &result.itemCount);
    if (SUCCEEDED(result.hr)) {
        result.values = DescribeRecord(record);
        SafeArrayDestroy(record);
    }
    return result;
}

SegmentInfo KivClient::Segment(LONG segment)
{
    SegmentInfo info;
    // The call writes straight into the struct, so a value it leaves unwritten keeps its default
    // of -1.
    info.hr = m_file->GetSegmentInfo(segment, &info.numberDataRecords, &info.startTime, &info.stopTime,
                                     &info.startVideoAnnotationCount, &info.startVideoAnnotationCountRightEye);
    return info;
}

HeaderInfo KivClient::Header()
{
    HeaderInfo info;
    info.hr = kivclient::ReadHeader(m_file, info);
    return info;
}

std::string KivClient::TakeLastError()
{
    Bstr text;
    m_file->GetLastError(text.out());
    return text.utf8();
}
