// A client's view of IKIVFile for tests: create an object, open a file, read records as
// rendered texts that a test compares whole ("I4 5", "R4 1.5", "BSTR  0:00:01.500").
#pragma once
#include <KIVFileLib2.h>

#include <string>
#include <vector>

#include "header_text.h"
#include "owned_bstr.h"

class CKIVFile;

// UTF-8 of a BSTR; "<null>" for a null one (so a test can tell null from empty). These and
// Utf16 convert in the text mode of utf_conversion.h.
std::string Utf8(BSTR text);
std::string Utf8(const std::u16string& text);
std::u16string Utf16(const std::string& utf8);

// A BSTR that frees itself, made from UTF-8 and read back as UTF-8.
class Bstr : public OwnedBstr {
public:
    Bstr() = default;
    explicit Bstr(const std::string& utf8) : OwnedBstr(Utf16(utf8)) {}
    std::string utf8() const { return Utf8(get()); }
};

// One value as "<type> <value>": I1 I2 I4 UI1 UI2 UI4 R4 R8 BOOL BSTR EMPTY. Floats are
// written in their shortest form that reads back to the same value.
std::string DescribeVariant(const VARIANT& value);
// All elements of an array of VARIANTs, checked to be one-dimensional with lower bound 0.
std::vector<std::string> DescribeRecord(SAFEARRAY* record);
// All elements of an array of BSTRs, as UTF-8.
std::vector<std::string> ItemNames(SAFEARRAY* names);

struct OpenResult {
    HRESULT hr = E_FAIL;
    LONG segmentCount = -1;
    LONG itemCount = -1;
    LONG overtimeCount = -1;
    std::vector<std::string> items;
};

struct ReadResult {
    HRESULT hr = E_FAIL;
    LONG itemCount = -1;
    std::vector<std::string> values;
};

struct SegmentInfo {
    HRESULT hr = E_FAIL;
    LONG numberDataRecords = -1;
    double startTime = -1;
    double stopTime = -1;
    LONG startVideoAnnotationCount = -1;
    LONG startVideoAnnotationCountRightEye = -1;
};

// The header as every client here renders it (header_text.h), and the call's HRESULT.
struct HeaderInfo : kivclient::HeaderText {
    HRESULT hr = E_FAIL;
};

// Creates a file object the way a client of the library does.
IKIVFile* CreateKIVFile();

class KivClient {
public:
    KivClient();
    ~KivClient();
    KivClient(const KivClient&) = delete;
    KivClient& operator=(const KivClient&) = delete;

    IKIVFile* operator->() const { return m_file; }
    IKIVFile* get() const { return m_file; }
    // The same object as the file object class, for what it offers in-process (the bulk read).
    CKIVFile& object() const { return *m_object; }

    OpenResult Open(const std::string& path);
    ReadResult Read();
    SegmentInfo Segment(LONG segment);
    HeaderInfo Header();
    // Takes the last-error text ("<null>" when it is null).
    std::string TakeLastError();

private:
    CKIVFile* m_object;
    IKIVFile* m_file;
};
