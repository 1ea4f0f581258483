// The type library built from the interface definition, read back through ITypeLib and
// ITypeInfo as an automation client or a type library browser reads it.
#include <algorithm>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ikivfile_type_info.h"
#include "kiv_client.h"
#include "kiv_platform_ext.h"

namespace {

// Loads the type library bytes into m_lib for each fixture test, walks them through ITypeLib and
// ITypeInfo, and flattens the descriptors into strings that are compared with expected lists. The
// helpers copy what they need into std::string before they free a BSTR or give back a descriptor,
// so a result never depends on the library's memory. Whatever a test obtains it must release
// itself, because TearDown expects the last Release of the library to return 0. The loader test
// works without the fixture on cut and altered copies of the bytes, and the last test makes
// allocations fail one after another.
std::string Guid(const GUID& guid)
{
    OLECHAR text[64] = {};
    StringFromGUID2(guid, text, 64);
    return Utf8(std::u16string(text));
}

// MEMBERID_NIL asks for the name of the type itself, another memid for the name of that member. A
// failed lookup gives "?", which then shows up in the compared text instead of stopping the walk.
std::string NameOf(ITypeInfo* info, MEMBERID memid)
{
    BSTR name = nullptr;
    if (FAILED(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr))) return "?";
    const std::string text = Utf8(name);
    SysFreeString(name);
    return text;
}

std::string HelpOf(ITypeInfo* info, MEMBERID memid)
{
    BSTR help = nullptr;
    if (FAILED(info->GetDocumentation(memid, nullptr, &help, nullptr, nullptr))) return "?";
    const std::string text = Utf8(help);
    SysFreeString(help);
    return text;
}

// Spells the types as the interface definition does. A type outside this list keeps its number, so
// VT_UI4 would print as "vt19" and stand out in a comparison.
std::string VtName(VARTYPE vt)
{
    switch (vt) {
    case VT_I4: return "long";
    case VT_R8: return "double";
    case VT_BSTR: return "BSTR";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_VOID: return "void";
    case VT_HRESULT: return "HRESULT";
    default: return "vt" + std::to_string(vt);
    }
}

// Works from the outside in, calling itself for the element type: VT_PTR to VT_SAFEARRAY to
// VT_BSTR becomes "SAFEARRAY(BSTR)*".
std::string Describe(ITypeInfo* info, const TYPEDESC& desc)
{
    switch (desc.vt) {
    case VT_PTR: return Describe(info, *desc.lptdesc) + "*";
    case VT_SAFEARRAY: return "SAFEARRAY(" + Describe(info, *desc.lptdesc) + ")";
    case VT_USERDEFINED: {
        ITypeInfo* ref = nullptr;
        // An hreftype has meaning only for the type info it came from, which is why info is passed
        // down through the recursion. The referenced type info comes with its own reference,
        // released once the name is copied.
        if (FAILED(info->GetRefTypeInfo(desc.hreftype, &ref))) return "?";
        const std::string name = NameOf(ref, MEMBERID_NIL);
        ref->Release();
        return name;
    }
    default: return VtName(desc.vt);
    }
}

std::string ParamFlags(USHORT flags)
{
    std::string text;
    if (flags & PARAMFLAG_FIN) text += "in,";
    if (flags & PARAMFLAG_FOUT) text += "out,";
    if (flags & PARAMFLAG_FRETVAL) text += "retval,";
    // Drops the last comma, so "out,retval," becomes "out,retval". The test for empty text is
    // needed because pop_back on an empty string is undefined; a parameter without these flags
    // prints as "[]".
    if (!text.empty()) text.pop_back();
    return "[" + text + "]";
}

// One line per function: "<memid> <result> <name>(<[flags] type name>, ...) @<vtable offset> <help>".
std::vector<std::string> DescribeFunctions(ITypeInfo* info, FUNCKIND wantedKind, bool check = true)
{
    std::vector<std::string> lines;
    TYPEATTR* attr = nullptr;
    // A failure here gives an empty list, which the comparison with the expected lines then
    // reports.
    if (FAILED(info->GetTypeAttr(&attr))) return lines;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* desc = nullptr;
        if (FAILED(info->GetFuncDesc(i, &desc))) {
            // The placeholder keeps line i in step with function i, so later entries can still be
            // looked up by index.
            lines.push_back("?");
            continue;
        }
        // GetNames puts the function's name first and its parameters after it, so parameter p is
        // names[p + 1]. The longest list in this interface is GetSegmentInfo with six parameters,
        // which takes 7 of the 16 slots.
        BSTR names[16] = {};
        UINT count = 0;
        info->GetNames(desc->memid, names, 16, &count);
        std::string line = std::to_string(desc->memid) + " " + Describe(info, desc->elemdescFunc.tdesc) + " " +
                           Utf8(names[0]) + "(";
        for (SHORT p = 0; p < desc->cParams; ++p) {
            const ELEMDESC& param = desc->lprgelemdescParam[p];
            if (p > 0) line += ", ";
            line += ParamFlags(param.paramdesc.wParamFlags) + " " + Describe(info, param.tdesc) + " " +
                    (static_cast<UINT>(p + 1) < count ? Utf8(names[p + 1]) : std::string("?"));
        }
        // The help lookup needs desc->memid, so it must come before ReleaseFuncDesc.
        line += ") @" + std::to_string(desc->oVft) + " " + HelpOf(info, desc->memid);
        // Turned off for altered images, where a changed byte may well change these values; there
        // the walk itself is the test.
        if (check) {
            EXPECT_EQ(count, static_cast<UINT>(desc->cParams + 1));
            EXPECT_EQ(desc->funckind, wantedKind);
            EXPECT_EQ(desc->invkind, INVOKE_FUNC);
            EXPECT_EQ(desc->callconv, CC_STDCALL);
        }
        for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
        info->ReleaseFuncDesc(desc);
        lines.push_back(line);
    }
    info->ReleaseTypeAttr(attr);
    return lines;
}

// Copy of the TYPEATTR fields the tests look at, usable after the descriptor has been released.
struct Attributes {
    std::string guid;
    TYPEKIND kind;
    // AttributesOf fills the struct by position, so a change in the order of the members has to be
    // made there too.
    UINT funcs, vars, implTypes, vftSize, instanceSize, alignment, flags;
};

Attributes AttributesOf(ITypeInfo* info)
{
    TYPEATTR* attr = nullptr;
    // An ASSERT macro returns without a value and cannot be used in a function that returns one.
    // The check for null below takes its place and gives back zeroed attributes.
    EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
    if (attr == nullptr) return {};
    Attributes a{Guid(attr->guid), attr->typekind, attr->cFuncs,        attr->cVars,      attr->cImplTypes,
                 attr->cbSizeVft,  attr->cbSizeInstance, attr->cbAlignment, attr->wTypeFlags};
    info->ReleaseTypeAttr(attr);
    return a;
}

class TypeLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // When this fails, the test body is skipped but TearDown still runs, with m_lib still
        // null; hence the check there.
        ASSERT_EQ(KivPlatformLoadTypeLibFromMemory(kKivTypeLibraryBytes, kKivTypeLibrarySize, &m_lib), S_OK);
    }
    void TearDown() override
    {
        if (m_lib != nullptr) {
            // Release returns the number of references left. A test that keeps one, such as the
            // one from GetContainingTypeLib, fails here.
            EXPECT_EQ(m_lib->Release(), 0u);
        }
    }

    // The caller owns the returned reference. A failed lookup is recorded and gives null, so
    // callers check the pointer before they use it.
    ITypeInfo* Type(REFGUID guid)
    {
        ITypeInfo* info = nullptr;
        EXPECT_EQ(m_lib->GetTypeInfoOfGuid(guid, &info), S_OK);
        return info;
    }

    ITypeLib* m_lib = nullptr;
};

TEST_F(TypeLibrary, LibraryAttributesAndTypes)
{
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(m_lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(Guid(attr->guid), "{131E446A-F4B1-4558-AEDC-9ACB87BC9838}");
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 1);
    EXPECT_EQ(attr->syskind, SYS_WIN64);
    EXPECT_EQ(attr->lcid, 0u);
    m_lib->ReleaseTLibAttr(attr);

    std::vector<std::string> types;
    // Index -1 stands for the library itself. The count is cast to INT because against an unsigned
    // count -1 would convert to a huge value and the loop would never start.
    for (INT i = -1; i < static_cast<INT>(m_lib->GetTypeInfoCount()); ++i) {
        BSTR name = nullptr;
        BSTR help = nullptr;
        ASSERT_EQ(m_lib->GetDocumentation(i, &name, &help, nullptr, nullptr), S_OK);
        // The library entry has no type kind, so it keeps this start value and prints as "kind 8".
        TYPEKIND kind = TKIND_MAX;
        if (i >= 0) {
            EXPECT_EQ(m_lib->GetTypeInfoType(static_cast<UINT>(i), &kind), S_OK);
        }
        types.push_back(std::to_string(i) + " " + Utf8(name) + " \"" + Utf8(help) + "\" kind " +
                        std::to_string(kind));
        SysFreeString(name);
        SysFreeString(help);
    }
    const std::vector<std::string> expected = {
        "-1 KIVFileLib2Lib \"KIV Data File Library 2\" kind 8",
        "0 KIVFile_HeaderData \"<null>\" kind 1",
        "1 IKIVFile \"IKIVFile Interface\" kind 4",
        "2 KIVFile \"KIVFile Class\" kind 5",
    };
    EXPECT_EQ(types, expected);

    ITypeInfo* info = nullptr;
    // Three types have indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(m_lib->GetTypeInfo(3, &info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info, nullptr);
    // IDispatch is referred to as a base but is not one of the library's own types, so looking it
    // up by GUID fails.
    EXPECT_EQ(m_lib->GetTypeInfoOfGuid(IID_IDispatch, &info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(m_lib->GetDocumentation(-2, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibrary, DispatchViewOfIKIVFile)
{
    ITypeInfo* info = Type(IID_IKIVFile);
    ASSERT_NE(info, nullptr);
    const Attributes a = AttributesOf(info);
    EXPECT_EQ(a.guid, "{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}");
    EXPECT_EQ(a.kind, TKIND_DISPATCH);
    EXPECT_EQ(a.funcs, 12u);
    EXPECT_EQ(a.vars, 0u);
    EXPECT_EQ(a.implTypes, 1u);
    // Seven slots of 8 bytes: three of IUnknown and four of IDispatch. The interface's own
    // functions are not counted in this view, yet their offsets begin right after, at @56.
    EXPECT_EQ(a.vftSize, 56u);
    EXPECT_EQ(a.flags, static_cast<UINT>(TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
                                         TYPEFLAG_FDISPATCHABLE));
    EXPECT_EQ(NameOf(info, MEMBERID_NIL), "IKIVFile");
    EXPECT_EQ(HelpOf(info, MEMBERID_NIL), "IKIVFile Interface");

    // The [out, retval] parameter is the result of the call, not an argument.
    const std::vector<std::string> expected = {
        "1 void OpenFileForReading([in] BSTR filename, [out] long* segmentCount, [out] SAFEARRAY(BSTR)* itemNames, "
        "[out] long* itemCount, [out] long* overtimeCount) @56 method OpenFileForReading",
        "2 void CloseFile() @64 method CloseFile",
        "3 long FindRecordByTime([in] long segment_number, [in] long time_in_msecs) @72 method FindRecordByTime",
        "4 void FindRecord([in] long segment_number, [in] long video_field_number) @80 method FindRecord",
        "5 void ReadDataRecord([out] SAFEARRAY(VARIANT)* dataItems, [out] long* itemCount) @88 method ReadDataRecord",
        "6 void GetSegmentInfo([in] long segment, [out] long* numberDataRecords, [out] double* startTime, "
        "[out] double* stopTime, [out] long* startVideoAnnotationCount, [out] long* "
        "startVideoAnnotationCountRightEye) @96 method GetSegmentInfo",
        "7 void GetOvertimeInfo([in] long overtimeNo, [out] long* overtimeCount, [out] long* segment, "
        "[out] long* videoFieldCount, [out] long* fileFieldCount) @104 method GetOvertimeInfo",
        "8 void GetFileInfo([out] KIVFile_HeaderData* headerData) @112 method GetFileInfo",
        "9 void SetExactUpdateRate([in] double updateRate) @120 method SetExactUpdateRate",
        "10 BSTR GetLastError() @128 method GetLastError",
        "11 void SetTimeFormat([in] VARIANT_BOOL useNewTimeFormat) @136 method SetTimeFormat",
        "12 void GetVideoFileInfo([out] VARIANT_BOOL* isCsvFile, [out] BSTR* videoFile, [out] long* startRecord) "
        "@144 method GetVideoFileInfo",
    };
    EXPECT_EQ(DescribeFunctions(info, FUNC_DISPATCH), expected);

    // The dispinterface derives from IDispatch.
    HREFTYPE href = 0;
    // Two steps lead to another type: the index of the implemented type gives a handle, and the
    // handle gives the type info.
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &href), S_OK);
    ITypeInfo* base = nullptr;
    ASSERT_EQ(info->GetRefTypeInfo(href, &base), S_OK);
    EXPECT_EQ(NameOf(base, MEMBERID_NIL), "IDispatch");
    EXPECT_EQ(AttributesOf(base).guid, "{00020400-0000-0000-C000-000000000046}");
    base->Release();
    EXPECT_EQ(info->GetRefTypeOfImplType(1, &href), TYPE_E_ELEMENTNOTFOUND);

    ITypeLib* containing = nullptr;
    // A start value that is no valid index here, so a call that leaves it unwritten is noticed.
    UINT index = 99;
    ASSERT_EQ(info->GetContainingTypeLib(&containing, &index), S_OK);
    // The very same object is expected, with a reference of its own that is released below.
    EXPECT_EQ(containing, m_lib);
    EXPECT_EQ(index, 1u);
    containing->Release();
    info->Release();
}

TEST_F(TypeLibrary, TableOfFunctionsViewOfIKIVFile)
{
    ITypeInfo* dispatch = Type(IID_IKIVFile);
    ASSERT_NE(dispatch, nullptr);
    HREFTYPE href = 0;
    // For a dual interface, index -1 asks for the other view of it, the plain interface with its
    // table of functions. The parameter is unsigned, hence the cast.
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &href), S_OK);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(dispatch->GetRefTypeInfo(href, &info), S_OK);
    dispatch->Release();

    const Attributes a = AttributesOf(info);
    EXPECT_EQ(a.kind, TKIND_INTERFACE);
    EXPECT_EQ(a.funcs, 12u);
    // Here the table is counted whole: 3 slots of IUnknown, 4 of IDispatch and 12 of its own make
    // 19. The last function sits at 56 + 11 * 8 = 144, the end is at 152.
    EXPECT_EQ(a.vftSize, 19u * 8);
    EXPECT_TRUE(a.flags & TYPEFLAG_FDUAL);
    const std::vector<std::string> functions = DescribeFunctions(info, FUNC_PUREVIRTUAL);
    ASSERT_EQ(functions.size(), 12u);
    // The same function as in the dispatch view, with the same memid and offset, but the call now
    // returns HRESULT and the result appears as a third parameter.
    EXPECT_EQ(functions[2],
              "3 HRESULT FindRecordByTime([in] long segment_number, [in] long time_in_msecs, [out,retval] long* "
              "video_field_number) @72 method FindRecordByTime");
    EXPECT_EQ(functions[9], "10 HRESULT GetLastError([out,retval] BSTR* errorDesc) @128 method GetLastError");
    info->Release();
}

TEST_F(TypeLibrary, HeaderRecordFields)
{
    ITypeInfo* info = Type(GUID_KIVFile_HeaderData);
    ASSERT_NE(info, nullptr);
    const Attributes a = AttributesOf(info);
    EXPECT_EQ(a.kind, TKIND_RECORD);
    EXPECT_EQ(a.vars, 12u);
    // The last field starts at 84 and takes 4 bytes. Texts are pointers aligned to 8, so version
    // at 8 is followed by 4 bytes of padding before system_type at 16.
    EXPECT_EQ(a.instanceSize, 88u);
    EXPECT_EQ(a.alignment, 8u);
    std::vector<std::string> fields;
    for (UINT i = 0; i < a.vars; ++i) {
        VARDESC* desc = nullptr;
        ASSERT_EQ(info->GetVarDesc(i, &desc), S_OK);
        EXPECT_EQ(desc->varkind, VAR_PERINSTANCE);
        // Offset, type and memid are read while the descriptor is still held; it is given back
        // right after.
        fields.push_back(std::to_string(desc->oInst) + " " + Describe(info, desc->elemdescVar.tdesc) + " " +
                         NameOf(info, desc->memid));
        info->ReleaseVarDesc(desc);
    }
    const std::vector<std::string> expected = {
        "0 BSTR eyedat_file_name",       "8 long version",          "16 BSTR system_type",
        "24 BSTR monocular_or_binocular", "32 BSTR eyd_or_ehd",       "40 long update_rate",
        "48 BSTR distance_units",         "56 BSTR angle_units",      "64 BSTR user_description",
        "72 BSTR creation_time",          "80 long number_of_segments", "84 long number_of_overtimes",
    };
    EXPECT_EQ(fields, expected);
    VARDESC* desc = nullptr;
    EXPECT_EQ(info->GetVarDesc(12, &desc), TYPE_E_ELEMENTNOTFOUND);
    info->Release();
}

TEST_F(TypeLibrary, CoclassImplementsIKIVFileByDefault)
{
    ITypeInfo* info = Type(CLSID_KIVFile);
    ASSERT_NE(info, nullptr);
    const Attributes a = AttributesOf(info);
    EXPECT_EQ(a.kind, TKIND_COCLASS);
    // Compared for equality, so a further flag, such as one that hides the class, would fail as
    // well.
    EXPECT_EQ(a.flags, static_cast<UINT>(TYPEFLAG_FCANCREATE));
    EXPECT_EQ(a.implTypes, 1u);
    INT flags = 0;
    ASSERT_EQ(info->GetImplTypeFlags(0, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    HREFTYPE href = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &href), S_OK);
    ITypeInfo* implemented = nullptr;
    ASSERT_EQ(info->GetRefTypeInfo(href, &implemented), S_OK);
    EXPECT_EQ(AttributesOf(implemented).guid, "{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}");
    implemented->Release();
    EXPECT_EQ(info->GetRefTypeInfo(0xFFFF, &implemented), TYPE_E_ELEMENTNOTFOUND);
    info->Release();
}

TEST_F(TypeLibrary, NamesMatchWhateverTheirCase)
{
    ITypeInfo* info = Type(IID_IKIVFile);
    ASSERT_NE(info, nullptr);
    // The first name is a function and the others are its parameters. The ids are the memid
    // followed by zero-based parameter positions: startTime is the third parameter of
    // GetSegmentInfo, so it gives 2.
    struct Case {
        std::vector<std::u16string> names;
        HRESULT hr;
        std::vector<MEMBERID> ids;
    };
    // Names must match whole, so a shorter or longer one fails, and a parameter's name alone is
    // not found. One unknown name fails the call, but the names that did match still get their
    // ids: time_in_msecs belongs to FindRecordByTime, so FindRecord gives 4 and MEMBERID_NIL.
    const Case cases[] = {
        {{u"OpenFileForReading"}, S_OK, {1}},
        {{u"openfileforreading"}, S_OK, {1}},
        {{u"GETVIDEOFILEINFO"}, S_OK, {12}},
        {{u"GetSegmentInfo", u"STARTTIME", u"segment"}, S_OK, {6, 2, 0}},
        {{u"FindRecord", u"video_field_number", u"Segment_Number"}, S_OK, {4, 1, 0}},
        {{u"FindRecord", u"time_in_msecs"}, DISP_E_UNKNOWNNAME, {4, MEMBERID_NIL}},
        {{u"OpenFile"}, DISP_E_UNKNOWNNAME, {MEMBERID_NIL}},
        {{u"OpenFileForReadingX"}, DISP_E_UNKNOWNNAME, {MEMBERID_NIL}},
        {{u"segment"}, DISP_E_UNKNOWNNAME, {MEMBERID_NIL}},
    };
    for (const Case& c : cases) {
        // GetIDsOfNames takes pointers to writable text, so it gets copies. The pointers lead into
        // these strings, which must stay unchanged until the call is over.
        std::vector<std::u16string> copies = c.names;
        std::vector<LPOLESTR> names;
        for (auto& n : copies) names.push_back(n.data());
        // Filled with a value that no case expects, so an id left unwritten is noticed, also where
        // MEMBERID_NIL is due.
        std::vector<MEMBERID> ids(names.size(), 12345);
        EXPECT_EQ(info->GetIDsOfNames(names.data(), static_cast<UINT>(names.size()), ids.data()), c.hr)
            << Utf8(c.names[0]);
        EXPECT_EQ(ids, c.ids) << Utf8(c.names[0]);
    }

    std::u16string name = u"getlasterror";
    BOOL found = FALSE;
    ASSERT_EQ(m_lib->IsName(name.data(), 0, &found), S_OK);
    EXPECT_TRUE(found);
    // IsName writes the library's own spelling over the text passed in; the length stays the same,
    // so it fits in place.
    EXPECT_EQ(Utf8(name), "GetLastError");
    ITypeInfo* holders[2] = {};
    MEMBERID ids[2] = {};
    // Goes in as the room in both arrays and comes back as the number of matches.
    USHORT count = 2;
    ASSERT_EQ(m_lib->FindName(name.data(), 0, holders, ids, &count), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ids[0], 10);
    // The library hands out the same object that Type gave, with one more reference, so both
    // pointers are released.
    EXPECT_EQ(holders[0], info);
    holders[0]->Release();
    info->Release();
}

// Malformed images are refused, whatever byte is cut off or changed, and what loads anyway
// can be walked whole.
TEST(TypeLibraryLoader, RefusesDamagedImages)
{
    const std::vector<unsigned char> good(kKivTypeLibraryBytes, kKivTypeLibraryBytes + kKivTypeLibrarySize);
    ITypeLib* lib = nullptr;
    // Tries every shorter length, 0 included. With a valid pointer an empty image counts as
    // damaged, whereas the null pointer at the end of the test is a wrong argument and gives
    // E_INVALIDARG.
    for (size_t size = 0; size < good.size(); ++size) {
        ASSERT_EQ(KivPlatformLoadTypeLibFromMemory(good.data(), size, &lib), TYPE_E_CANTLOADLIBRARY) << size;
        ASSERT_EQ(lib, nullptr);
    }
    // One extra byte is refused too, so the length must match exactly.
    std::vector<unsigned char> longer = good;
    longer.push_back(0);
    EXPECT_EQ(KivPlatformLoadTypeLibFromMemory(longer.data(), longer.size(), &lib), TYPE_E_CANTLOADLIBRARY);

    for (size_t at = 0; at < good.size(); ++at) {
        for (unsigned char value : {0x00, 0x01, 0x1A, 0xFF}) {
            std::vector<unsigned char> bytes = good;
            // Writing the value already there would leave the image intact and test nothing.
            if (bytes[at] == value) continue;
            bytes[at] = value;
            const HRESULT hr = KivPlatformLoadTypeLibFromMemory(bytes.data(), bytes.size(), &lib);
            // A changed byte may still give a valid image, for example another letter in a name,
            // so success is allowed; any other error code is not.
            ASSERT_TRUE(hr == S_OK || hr == TYPE_E_CANTLOADLIBRARY) << at;
            if (hr != S_OK) continue;
            for (UINT t = 0; t < lib->GetTypeInfoCount(); ++t) {
                ITypeInfo* info = nullptr;
                ASSERT_EQ(lib->GetTypeInfo(t, &info), S_OK);
                // The lines are thrown away; what counts is that following every count, handle and
                // offset of the altered image comes to an end.
                DescribeFunctions(info, FUNC_DISPATCH, false);
                TYPEATTR* attr = nullptr;
                ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
                for (UINT v = 0; v < attr->cVars; ++v) {
                    VARDESC* desc = nullptr;
                    ASSERT_EQ(info->GetVarDesc(v, &desc), S_OK);
                    Describe(info, desc->elemdescVar.tdesc);
                    info->ReleaseVarDesc(desc);
                }
                info->ReleaseTypeAttr(attr);
                info->Release();
            }
            // Shows that the walk gave back all references to the library, also on altered images.
            EXPECT_EQ(lib->Release(), 0u);
            lib = nullptr;
        }
    }
    // A name whose bytes are not well-formed UTF-8 makes the image bad, whatever the byte.
    const std::string name = "IKIVFile";
    const auto at = std::search(good.begin(), good.end(), name.begin(), name.end());
    ASSERT_NE(at, good.end());
    // Each value replaces the K and is followed by a plain letter. 0x80 is a continuation byte
    // without a lead byte, 0xC0 lacks its continuation, and 0xF5 and 0xFF never occur in UTF-8.
    for (unsigned char value : {0x80, 0xC0, 0xF5, 0xFF}) {
        std::vector<unsigned char> bytes = good;
        bytes[static_cast<size_t>(at - good.begin()) + 1] = value;
        EXPECT_EQ(KivPlatformLoadTypeLibFromMemory(bytes.data(), bytes.size(), &lib), TYPE_E_CANTLOADLIBRARY) << int(value);
    }
    EXPECT_EQ(KivPlatformLoadTypeLibFromMemory(nullptr, 0, &lib), E_INVALIDARG);
    EXPECT_EQ(KivPlatformLoadTypeLibFromMemory(good.data(), good.size(), nullptr), E_POINTER);
}

// Every descriptor and text handed out comes from the layer's allocator: when it fails the
// call gives E_OUTOFMEMORY and leaves nothing allocated.
TEST_F(TypeLibrary, AllocationFailuresLeakNothing)
{
    // Taken before any failure is set up, so the counts below concern only the step under test.
    ITypeInfo* info = Type(IID_IKIVFile);
    ASSERT_NE(info, nullptr);
    // A step must free all that a successful call gave it, since the live count is compared after
    // each run. It returns E_FAIL when a result is wrong, which ends the sweep and fails the final
    // check.
    struct Step {
        const char* name;
        std::function<HRESULT()> run;
    };
    const Step steps[] = {
        {"GetTypeAttr", [&] {
             TYPEATTR* attr = nullptr;
             const HRESULT hr = info->GetTypeAttr(&attr);
             if (SUCCEEDED(hr)) info->ReleaseTypeAttr(attr);
             return hr;
         }},
        {"GetFuncDesc", [&] {
             FUNCDESC* desc = nullptr;
             // Index 5 is the function with memid 6, GetSegmentInfo, which has the longest
             // parameter list of the interface.
             const HRESULT hr = info->GetFuncDesc(5, &desc);
             if (SUCCEEDED(hr)) info->ReleaseFuncDesc(desc);
             return hr;
         }},
        {"GetNames", [&] {
             BSTR names[8] = {};
             UINT count = 0;
             const HRESULT hr = info->GetNames(6, names, 8, &count);
             if (SUCCEEDED(hr) && count != 7) return E_FAIL;
             for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
             return hr;
         }},
        {"GetDocumentation", [&] {
             BSTR name = nullptr;
             BSTR help = nullptr;
             const HRESULT hr = info->GetDocumentation(1, &name, &help, nullptr, nullptr);
             // If the second text cannot be made, the first must be freed and set back to null, or
             // the caller would hold a text from a failed call.
             if (FAILED(hr) && (name != nullptr || help != nullptr)) return E_FAIL;
             SysFreeString(name);
             SysFreeString(help);
             return hr;
         }},
        {"GetLibDocumentation", [&] {
             BSTR name = nullptr;
             BSTR help = nullptr;
             const HRESULT hr = m_lib->GetDocumentation(-1, &name, &help, nullptr, nullptr);
             if (FAILED(hr) && (name != nullptr || help != nullptr)) return E_FAIL;
             SysFreeString(name);
             SysFreeString(help);
             return hr;
         }},
        {"GetLibAttr", [&] {
             TLIBATTR* attr = nullptr;
             const HRESULT hr = m_lib->GetLibAttr(&attr);
             if (SUCCEEDED(hr)) m_lib->ReleaseTLibAttr(attr);
             return hr;
         }},
    };
    for (const Step& step : steps) {
        HRESULT hr = E_OUTOFMEMORY;
        ULONG n = 1;
        // Makes the first allocation fail, then the second, and so on, until a run needs fewer
        // than n and succeeds. With two allocations, n = 1 and n = 2 fail and n = 3 gives S_OK.
        // The limit of 50 ends the loop if a step keeps running out of memory.
        for (; hr == E_OUTOFMEMORY && n < 50; ++n) {
            const LONG64 live = KivPlatformLiveAllocations();
            KivPlatformFailAllocation(n);
            hr = step.run();
            // Switched off before the checks, so a failure still pending cannot hit anything
            // outside the step.
            KivPlatformFailAllocation(0);
            EXPECT_EQ(KivPlatformLiveAllocations(), live) << step.name << " failing allocation " << n;
        }
        EXPECT_EQ(hr, S_OK) << step.name;
        // The loop raises n once more after the last run, so a step that allocates nothing ends
        // with n = 2. Anything above means that at least one failure was really met.
        EXPECT_GT(n, 2u) << step.name << " allocates";
    }
    info->Release();
}

}  // namespace
