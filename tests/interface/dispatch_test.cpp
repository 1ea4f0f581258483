// Late-bound calls: IDispatch of the file object as scripts and automation clients use it,
// and the argument handling of Invoke against a file object that records what it receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_call.h"
#include "fake_kiv_file.h"
#include "ikivfile_type_info.h"
#include "kiv_client.h"
#include "kiv_platform_ext.h"
#include "temp_dir.h"
#include "time_format.h"

namespace {

// Looks a single name up. GetIDsOfNames takes writable strings, hence the copy. The check does not
// stop the test, so after a failure the caller goes on with whatever id holds, 12345 if it was
// left alone.
DISPID IdOf(IDispatch* object, const char16_t* name)
{
    std::u16string copy = name;
    LPOLESTR names[] = {copy.data()};
    DISPID id = 12345;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << Utf8(copy);
    return id;
}

// Runs against the real object through two interface pointers. Each holds its own reference, so
// each is released once; m_file serves for direct calls and m_dispatch for late-bound ones.
class DispatchOfTheObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_file = CreateKIVFile();
        ASSERT_NE(m_file, nullptr);
        ASSERT_EQ(m_file->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_dispatch)), S_OK);
    }
    void TearDown() override
    {
        // TearDown also runs after an ASSERT in SetUp has failed, so either pointer may still be
        // null here.
        if (m_file != nullptr) {
            BSTR text = nullptr;
            // Takes the last error text a test may have left. The caller owns the BSTR, and
            // SysFreeString accepts null when there was none.
            m_file->GetLastError(&text);
            SysFreeString(text);
            m_file->Release();
        }
        if (m_dispatch != nullptr) m_dispatch->Release();
        // The time format is a global outside the object, so a value set by one test would
        // otherwise reach the next.
        g_useNewTimeFormat.store(false);
    }
    // Reads the text as a script would, from name to DISPID to Invoke. Reading consumes it: a
    // second call straight after gives "BSTR <null>", so a test must call this once for each error
    // it expects.
    std::string LastErrorByName()
    {
        return Call(m_dispatch, IdOf(m_dispatch, u"GetLastError"), {}, DISPATCH_METHOD | DISPATCH_PROPERTYGET).result;
    }

    IKIVFile* m_file = nullptr;
    IDispatch* m_dispatch = nullptr;
};

TEST_F(DispatchOfTheObject, TypeInformation)
{
    UINT count = 0;
    ASSERT_EQ(m_dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // Starts as a non-null value that points nowhere, to show that a refused GetTypeInfo sets the
    // pointer to null.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(m_dispatch->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(m_dispatch->GetTypeInfo(0, 0, nullptr), E_POINTER);

    ASSERT_EQ(m_dispatch->GetTypeInfo(0, 0, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IKIVFile));
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    // Only the interface's own methods are counted, without those of IUnknown and IDispatch.
    EXPECT_EQ(attr->cFuncs, 12);
    // The mask leaves other type flags out of the comparison; the three named ones must all be
    // set.
    EXPECT_EQ(attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE),
              TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE);
    std::vector<std::string> members;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* desc = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &desc), S_OK);
        BSTR name = nullptr;
        BSTR help = nullptr;
        // The memid from the descriptor is the key to the names, so this also ties each DISPID to
        // its method. Help context and help file are not asked for, which null allows.
        ASSERT_EQ(info->GetDocumentation(desc->memid, &name, &help, nullptr, nullptr), S_OK);
        members.push_back(std::to_string(desc->memid) + " " + Utf8(name) + ": " + Utf8(help));
        SysFreeString(name);
        SysFreeString(help);
        info->ReleaseFuncDesc(desc);
    }
    // The attributes are released after the loop because cFuncs is its limit, and before the type
    // information that handed them out.
    info->ReleaseTypeAttr(attr);
    info->Release();
    const std::vector<std::string> expected = {
        "1 OpenFileForReading: method OpenFileForReading",
        "2 CloseFile: method CloseFile",
        "3 FindRecordByTime: method FindRecordByTime",
        "4 FindRecord: method FindRecord",
        "5 ReadDataRecord: method ReadDataRecord",
        "6 GetSegmentInfo: method GetSegmentInfo",
        "7 GetOvertimeInfo: method GetOvertimeInfo",
        "8 GetFileInfo: method GetFileInfo",
        "9 SetExactUpdateRate: method SetExactUpdateRate",
        "10 GetLastError: method GetLastError",
        "11 SetTimeFormat: method SetTimeFormat",
        "12 GetVideoFileInfo: method GetVideoFileInfo",
    };
    EXPECT_EQ(members, expected);
}

// Lookup ignores case, for methods and for parameters alike.
TEST_F(DispatchOfTheObject, NamesToDispids)
{
    EXPECT_EQ(IdOf(m_dispatch, u"OpenFileForReading"), 1);
    EXPECT_EQ(IdOf(m_dispatch, u"GetVideoFileInfo"), 12);
    EXPECT_EQ(IdOf(m_dispatch, u"getlasterror"), 10);
    EXPECT_EQ(IdOf(m_dispatch, u"SETTIMEFORMAT"), 11);

    // The first name is the method and the rest are its parameters, whose ids are their places in
    // the declaration, not in the request. Asking for the second parameter first therefore gives 1
    // and then 0.
    std::u16string method = u"findrecordbytime", first = u"TIME_IN_MSECS", second = u"segment_number";
    LPOLESTR names[] = {method.data(), first.data(), second.data()};
    DISPID ids[3] = {};
    ASSERT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 0);

    std::u16string unknown = u"ReadRecord";
    LPOLESTR one[] = {unknown.data()};
    DISPID id = 0;
    EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, one, 1, 0, &id), DISP_E_UNKNOWNNAME);
    // id went in as 0, so this shows that a failed lookup writes DISPID_UNKNOWN.
    EXPECT_EQ(id, DISPID_UNKNOWN);
    // The interface argument is reserved and must be IID_NULL; it is refused before the unknown
    // name matters.
    EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_IKIVFile, one, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchOfTheObject, LastErrorIsTheResultOfTheCall)
{
    TempDir dir;
    // The two sizes sit on either side of the length check: 101 bytes get past it and fail on the
    // format, 100 bytes are too short.
    const std::string unknown = dir.Write("run.dat", std::string(101, 'x'));
    const std::string tiny = dir.Write("tiny.dat", std::string(100, 'x'));
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {unknown, "BSTR Illegal file format"},
        {tiny, "BSTR Error: file is too short"},
    };
    for (const Case& c : cases) {
        LONG segments = -1, items = -1, overtimes = -1;
        SAFEARRAY* names = nullptr;
        // The path is a new text in each round, as Call frees it. The outs point at locals of the
        // round.
        const CallResult open = Call(m_dispatch, 1,
                                     {Text(c.path), ByRef(VT_I4, &segments), ByRef(VT_ARRAY | VT_BSTR, &names),
                                      ByRef(VT_I4, &items), ByRef(VT_I4, &overtimes)});
        EXPECT_EQ(open.hr, E_FAIL);
        EXPECT_EQ(open.result, "EMPTY");
        EXPECT_EQ(names, nullptr);
        EXPECT_EQ(LastErrorByName(), c.message);
        // Taking the text empties it.
        EXPECT_EQ(LastErrorByName(), "BSTR <null>");
    }

    // A script passes its variable holding the name by reference.
    VARIANT name = Text(unknown);
    // These stay VT_EMPTY before the call, as a script's unassigned variables would, and must
    // still be so after a failed open.
    VARIANT segments, names, items, overtimes;
    for (VARIANT* v : {&segments, &names, &items, &overtimes}) VariantInit(v);
    const CallResult open = Call(m_dispatch, 1,
                                 {ByRef(VT_VARIANT, &name), ByRef(VT_VARIANT, &segments), ByRef(VT_VARIANT, &names),
                                  ByRef(VT_VARIANT, &items), ByRef(VT_VARIANT, &overtimes)});
    EXPECT_EQ(open.hr, E_FAIL);
    EXPECT_EQ(DescribeVariant(segments), "EMPTY");
    EXPECT_EQ(DescribeVariant(names), "EMPTY");
    EXPECT_EQ(LastErrorByName(), "BSTR Illegal file format");
    // Call frees arguments of type VT_BSTR, and this one went in as a reference to a VARIANT, so
    // the text still belongs to the test.
    VariantClear(&name);
}

TEST_F(DispatchOfTheObject, DataMethodsWithoutAFileFailAndKeepTheText)
{
    TempDir dir;
    const std::string unknown = dir.Write("run.dat", std::string(101, 'x'));
    // Starting values that a successful call would replace; they are shared by all the cases and
    // checked once after the loop.
    LONG l = -1;
    double d = -1;
    SAFEARRAY* array = nullptr;
    VARIANT_BOOL b = 1;
    BSTR text = nullptr;
    KIVFile_HeaderData header{};
    VARIANT record;
    VariantInit(&record);
    // The header travels as a record VARIANT whose pvRecord points at the local struct, so a write
    // by the method would show up in header.
    record.vt = VT_RECORD;
    record.pvRecord = &header;
    struct Case {
        DISPID dispid;
        std::vector<VARIANT> args;
    };
    // The argument lists have the right count and types, so Invoke has nothing to refuse and
    // E_FAIL has to come from the method itself.
    std::vector<Case> cases;
    cases.push_back({3, {I4(1), I4(1000)}});
    cases.push_back({4, {I4(1), I4(1)}});
    cases.push_back({5, {ByRef(VT_ARRAY | VT_VARIANT, &array), ByRef(VT_I4, &l)}});
    cases.push_back({6, {I4(1), ByRef(VT_I4, &l), ByRef(VT_R8, &d), ByRef(VT_R8, &d), ByRef(VT_I4, &l),
                         ByRef(VT_I4, &l)}});
    cases.push_back({7, {I4(1), ByRef(VT_I4, &l), ByRef(VT_I4, &l), ByRef(VT_I4, &l), ByRef(VT_I4, &l)}});
    cases.push_back({8, {record}});
    cases.push_back({9, {R8(60.0)}});
    cases.push_back({12, {ByRef(VT_BOOL, &b), ByRef(VT_BSTR, &text), ByRef(VT_I4, &l)}});
    for (Case& c : cases) {
        // A failure leaves a reason behind; the data methods of a closed object do not touch it.
        LONG segments = 0, items = 0, overtimes = 0;
        SAFEARRAY* names = nullptr;
        // The failed open is repeated for each case because LastErrorByName took the text in the
        // round before.
        ASSERT_EQ(m_file->OpenFileForReading(Bstr(unknown).get(), &segments, &names, &items, &overtimes), E_FAIL);
        const CallResult call = Call(m_dispatch, c.dispid, c.args, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
        EXPECT_EQ(call.hr, E_FAIL) << c.dispid;
        EXPECT_EQ(call.result, "EMPTY") << c.dispid;
        EXPECT_EQ(LastErrorByName(), "BSTR Illegal file format") << c.dispid;
    }
    EXPECT_EQ(l, -1);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(header.eyedat_file_name, nullptr);
    // Closing an object that has no file open succeeds.
    EXPECT_EQ(Call(m_dispatch, 2, {}).hr, S_OK);
}

TEST_F(DispatchOfTheObject, SetTimeFormatCoercesItsArgument)
{
    struct Case {
        VARIANT argument;
        HRESULT hr;
        bool newFormat;
    };
    Case cases[] = {
        {Bool(VARIANT_TRUE), S_OK, true},
        {Bool(VARIANT_FALSE), S_OK, false},
        {I4(-1), S_OK, true},
        {Text("True"), S_OK, true},
        {R8(0.0), S_OK, false},
        {Text("maybe"), DISP_E_TYPEMISMATCH, false},
    };
    for (Case& c : cases) {
        // Starting from false, a row that expects true shows that this call set it, and no value
        // carries over from the row before.
        g_useNewTimeFormat.store(false);
        // Described before the call, since afterwards a text argument has been freed and the copy
        // in c still points at it.
        const std::string what = DescribeVariant(c.argument);
        // The call frees the argument.
        const CallResult call = Call(m_dispatch, 11, {c.argument});
        EXPECT_EQ(call.hr, c.hr) << what;
        // The only argument is rgvarg[0], so a refused conversion reports 0, while 99 means argErr
        // was not written.
        EXPECT_EQ(call.argErr, c.hr == S_OK ? 99u : 0u) << what;
        EXPECT_EQ(UseNewTimeFormat(), c.newFormat) << what;
    }
}

TEST_F(DispatchOfTheObject, RefusedCalls)
{
    LONG l = 0;
    double d = 0;
    struct Case {
        const char* what;
        DISPID dispid;
        std::vector<VARIANT> args;
        WORD flags;
        std::vector<DISPID> named;
        HRESULT hr;
        UINT argErr;
    };
    // The expected argErr follows the kind of refusal: a wrong member or a wrong count concerns
    // the whole call and leaves 99, while a fault in one argument gives its index in rgvarg.
    std::vector<Case> cases;
    cases.push_back({"no such DISPID", 13, {}, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 99});
    cases.push_back({"DISPID 0", 0, {}, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 99});
    // A property get alone is refused; the other tests pass it together with DISPATCH_METHOD, and
    // that is accepted.
    cases.push_back({"property get only", 10, {}, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND, 99});
    cases.push_back({"property put", 11, {Bool(0)}, DISPATCH_PROPERTYPUT, {}, DISP_E_MEMBERNOTFOUND, 99});
    cases.push_back({"argument to CloseFile", 2, {I4(1)}, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT, 99});
    cases.push_back({"one argument short", 4, {I4(1)}, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT, 99});
    // The text GetLastError returns is the result of the call, not a parameter, so the method
    // takes no arguments.
    cases.push_back({"result passed as argument", 10, {ByRef(VT_BSTR, nullptr)}, DISPATCH_METHOD, {},
                     DISP_E_BADPARAMCOUNT, 99});
    // FindRecord has parameters 0 and 1, so the name 2 fits neither. Named arguments start at
    // rgvarg[0], hence index 0.
    cases.push_back({"named beyond the parameters", 4, {I4(1), I4(1)}, DISPATCH_METHOD, {2}, DISP_E_PARAMNOTFOUND, 0});
    // The first use of parameter 1 is accepted and the second, at rgvarg[1], is the one refused.
    cases.push_back({"named twice", 4, {I4(1), I4(1)}, DISPATCH_METHOD, {1, 1}, DISP_E_PARAMNOTFOUND, 1});
    // The unnamed argument at rgvarg[1] already fills parameter 0, so the named one at rgvarg[0]
    // collides with it.
    cases.push_back({"named over a positional", 4, {I4(1), I4(1)}, DISPATCH_METHOD, {0}, DISP_E_PARAMNOTFOUND, 0});
    // rgvarg holds the arguments last first: the second parameter is rgvarg[0].
    cases.push_back({"text for a long", 4, {I4(1), Text("x")}, DISPATCH_METHOD, {}, DISP_E_TYPEMISMATCH, 0});
    // 1e12 is beyond the largest LONG, 2147483647. The first of two parameters is rgvarg[1].
    cases.push_back({"double for a long", 4, {R8(1e12), I4(1)}, DISPATCH_METHOD, {}, DISP_E_TYPEMISMATCH, 1});
    // The second of five arguments is rgvarg[5 - 1 - 1] = 3. An out parameter needs a reference,
    // even though the type I4 fits.
    cases.push_back({"by value for an out", 7, {I4(1), I4(1), ByRef(VT_I4, &l), ByRef(VT_I4, &l), ByRef(VT_I4, &l)},
                     DISPATCH_METHOD, {}, DISP_E_TYPEMISMATCH, 3});
    // A reference must have the exact type, as a double cannot stand in for the LONG to be
    // written. The third of five is rgvarg[2].
    cases.push_back({"wrong out type", 7, {I4(1), ByRef(VT_I4, &l), ByRef(VT_R8, &d), ByRef(VT_I4, &l), ByRef(VT_I4, &l)},
                     DISPATCH_METHOD, {}, DISP_E_TYPEMISMATCH, 2});
    cases.push_back({"header record in a VARIANT", 8, {ByRef(VT_VARIANT, nullptr)}, DISPATCH_METHOD, {},
                     DISP_E_TYPEMISMATCH, 0});
    for (Case& c : cases) {
        // Named arguments come first in rgvarg, so the case lists them last.
        const CallResult call = Call(m_dispatch, c.dispid, c.args, c.flags, c.named);
        EXPECT_EQ(call.hr, c.hr) << c.what;
        EXPECT_EQ(call.argErr, c.argErr) << c.what;
    }
    // These calls go to Invoke directly because Call always supplies arguments, a result and an
    // argErr.
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(m_dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr), E_INVALIDARG);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(m_dispatch->Invoke(2, IID_IKIVFile, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    // Result, exception information and argErr may all be null.
    EXPECT_EQ(m_dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
}

// Against the recording object: how each kind of argument reaches the method and how its
// [out] values come back.
class DispatchArguments : public ::testing::Test {
protected:
    // A plain member, new for each test, so lastCall and failWith do not carry over. Tests pass
    // its address to Call and then read what arrived.
    FakeKivFile m_file;
};

TEST_F(DispatchArguments, ByValueArgumentsInDeclarationOrder)
{
    // Passed by reference to a LONG parameter: the method must receive 7 while the variable stays
    // a text, which is checked after the loop.
    VARIANT byRefTarget = Text("7");
    LONG four = 4;
    SHORT two = 2;
    struct Case {
        const char* what;
        DISPID dispid;
        std::vector<VARIANT> args;
        std::vector<DISPID> named;
        std::string call;
        std::string result;
    };
    std::vector<Case> cases;
    cases.push_back({"positional", 3, {I4(2), I4(500)}, {}, "FindRecordByTime 2 500", "I4 2500"});
    // Reversed, rgvarg is {2, 500}, and the names {0, 1} match it place by place: parameter 0 gets
    // 2 and parameter 1 gets 500, as in the positional row.
    cases.push_back({"all named", 3, {I4(500), I4(2)}, {0, 1}, "FindRecordByTime 2 500", "I4 2500"});
    // The name 1 belongs to rgvarg[0], which is 500; the unnamed 2 fills parameter 0.
    cases.push_back({"one named", 3, {I4(2), I4(500)}, {1}, "FindRecordByTime 2 500", "I4 2500"});
    // Text and double are both converted to LONG, and 250.4 is rounded to 250.
    cases.push_back({"coerced", 3, {Text("3"), R8(250.4)}, {}, "FindRecordByTime 3 250", "I4 3250"});
    VARIANT shortRef = ByRef(VT_I2, &two);
    // A reference is read through and its value widened if need be, here from SHORT to LONG.
    cases.push_back({"by reference", 4, {ByRef(VT_I4, &four), shortRef}, {}, "FindRecord 4 2", "EMPTY"});
    cases.push_back({"variant by reference", 4, {ByRef(VT_VARIANT, &byRefTarget), I4(1)}, {}, "FindRecord 7 1",
                     "EMPTY"});
    cases.push_back({"double", 9, {Text("59.94")}, {}, "SetExactUpdateRate 59.94", "EMPTY"});
    // Any nonzero number becomes VARIANT_TRUE, which is -1, so the method does not see the 5.
    cases.push_back({"boolean", 11, {I4(5)}, {}, "SetTimeFormat -1", "EMPTY"});
    // The outs are null references of the right type. The row checks that the text arrives, and
    // the HRESULT is not compared.
    cases.push_back({"text", 1, {Text("run.eyd"), ByRef(VT_I4, nullptr), ByRef(VT_ARRAY | VT_BSTR, nullptr),
                                 ByRef(VT_I4, nullptr), ByRef(VT_I4, nullptr)},
                     {}, "OpenFileForReading run.eyd", "EMPTY"});
    for (Case& c : cases) {
        // With named arguments the named ones are listed last (they come first in rgvarg).
        const CallResult call = Call(&m_file, c.dispid, c.args, DISPATCH_METHOD | DISPATCH_PROPERTYGET, c.named);
        EXPECT_EQ(m_file.lastCall, c.call) << c.what;
        EXPECT_EQ(call.result, c.result) << c.what;
    }
    EXPECT_EQ(DescribeVariant(byRefTarget), "BSTR 7");
    // Call did not free this text, since it only saw a reference to it.
    VariantClear(&byRefTarget);
}

TEST_F(DispatchArguments, OutArgumentsByReference)
{
    // Values the fake does not return, so each expected number must have been written by the call.
    LONG segments = -1, items = -1, overtimes = -1;
    SAFEARRAY* names = nullptr;
    ASSERT_EQ(Call(&m_file, 1, {Text("a.eyd"), ByRef(VT_I4, &segments), ByRef(VT_ARRAY | VT_BSTR, &names),
                                ByRef(VT_I4, &items), ByRef(VT_I4, &overtimes)})
                  .hr,
              S_OK);
    EXPECT_EQ(segments, 3);
    EXPECT_EQ(items, 2);
    EXPECT_EQ(overtimes, 1);
    EXPECT_EQ(ItemNames(names), (std::vector<std::string>{"segment", "pupil_diam"}));
    // An array written through a reference belongs to the caller.
    SafeArrayDestroy(names);

    SAFEARRAY* values = nullptr;
    ASSERT_EQ(Call(&m_file, 5, {ByRef(VT_ARRAY | VT_VARIANT, &values), ByRef(VT_I4, &items)}).hr, S_OK);
    EXPECT_EQ(DescribeRecord(values), (std::vector<std::string>{"I4 2", "R4 1.5"}));
    SafeArrayDestroy(values);

    LONG records = 0, left = 0, right = 0;
    double start = 0, stop = 0;
    ASSERT_EQ(Call(&m_file, 6, {I4(2), ByRef(VT_I4, &records), ByRef(VT_R8, &start), ByRef(VT_R8, &stop),
                                ByRef(VT_I4, &left), ByRef(VT_I4, &right)})
                  .hr,
              S_OK);
    EXPECT_EQ(m_file.lastCall, "GetSegmentInfo 2");
    // All five values are joined so that one comparison also catches two outs in the wrong order;
    // to_string writes doubles with six decimals.
    EXPECT_EQ(std::to_string(records) + " " + std::to_string(start) + " " + std::to_string(stop) + " " +
                  std::to_string(left) + " " + std::to_string(right),
              "120 0.500000 2.250000 7 -7");

    VARIANT_BOOL csv = 0;
    BSTR video = nullptr;
    LONG startRecord = 0;
    ASSERT_EQ(Call(&m_file, 12, {ByRef(VT_BOOL, &csv), ByRef(VT_BSTR, &video), ByRef(VT_I4, &startRecord)}).hr, S_OK);
    EXPECT_EQ(csv, VARIANT_TRUE);
    EXPECT_EQ(Utf8(video), "scene.avi");
    EXPECT_EQ(startRecord, 12);
    SysFreeString(video);

    // The header record as a record VARIANT, and as a reference to one.
    for (VARTYPE vt : {VARTYPE(VT_RECORD), VARTYPE(VT_BYREF | VT_RECORD)}) {
        // A fresh zeroed header for each form, so the second pass cannot succeed on what the first
        // one wrote. Both forms keep the address in pvRecord, so the same setup serves them.
        KIVFile_HeaderData header{};
        VARIANT record;
        VariantInit(&record);
        record.vt = vt;
        record.pvRecord = &header;
        ASSERT_EQ(Call(&m_file, 8, {record}).hr, S_OK);
        EXPECT_EQ(Utf8(header.eyedat_file_name), "run.eyd");
        EXPECT_EQ(header.version, 31);
        EXPECT_EQ(header.number_of_segments, 3);
        // The name inside the header is a BSTR that the caller has to free.
        SysFreeString(header.eyedat_file_name);
    }
}

TEST_F(DispatchArguments, OutArgumentsIntoVariants)
{
    VARIANT outs[4];
    for (VARIANT& v : outs) VariantInit(&v);
    // What the variables held before is freed.
    outs[1] = Text("old names");
    // Counted while the old text exists. Once all the variables are cleared the count must be one
    // lower; an equal count would mean that the text was overwritten without being freed.
    const LONG64 live = KivPlatformLiveAllocations();
    ASSERT_EQ(Call(&m_file, 1, {Text("a.eyd"), ByRef(VT_VARIANT, &outs[0]), ByRef(VT_VARIANT, &outs[1]),
                                ByRef(VT_VARIANT, &outs[2]), ByRef(VT_VARIANT, &outs[3])})
                  .hr,
              S_OK);
    EXPECT_EQ(DescribeVariant(outs[0]), "I4 3");
    // Stops the test on a wrong type, because the next line reads the union as an array.
    ASSERT_EQ(outs[1].vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(ItemNames(outs[1].parray), (std::vector<std::string>{"segment", "pupil_diam"}));
    EXPECT_EQ(DescribeVariant(outs[2]), "I4 2");
    EXPECT_EQ(DescribeVariant(outs[3]), "I4 1");
    for (VARIANT& v : outs) VariantClear(&v);
    // The old text went; the new array (with its two texts) went with the variable.
    EXPECT_EQ(KivPlatformLiveAllocations(), live - 1);

    VARIANT values, count;
    VariantInit(&values);
    VariantInit(&count);
    ASSERT_EQ(Call(&m_file, 5, {ByRef(VT_VARIANT, &values), ByRef(VT_VARIANT, &count)}).hr, S_OK);
    ASSERT_EQ(values.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(DescribeRecord(values.parray), (std::vector<std::string>{"I4 2", "R4 1.5"}));
    VariantClear(&values);

    VARIANT segment[6];
    for (VARIANT& v : segment) VariantInit(&v);
    // The index in this array is the parameter's place: 0 is the segment passed by value and 1 to
    // 5 receive the outs.
    segment[0] = I4(1);
    ASSERT_EQ(Call(&m_file, 6, {segment[0], ByRef(VT_VARIANT, &segment[1]), ByRef(VT_VARIANT, &segment[2]),
                                ByRef(VT_VARIANT, &segment[3]), ByRef(VT_VARIANT, &segment[4]),
                                ByRef(VT_VARIANT, &segment[5])})
                  .hr,
              S_OK);
    std::vector<std::string> described;
    for (int i = 1; i < 6; ++i) described.push_back(DescribeVariant(segment[i]));
    EXPECT_EQ(described, (std::vector<std::string>{"I4 120", "R8 0.5", "R8 2.25", "I4 7", "I4 -7"}));

    VARIANT video[3];
    for (VARIANT& v : video) VariantInit(&v);
    ASSERT_EQ(Call(&m_file, 12, {ByRef(VT_VARIANT, &video[0]), ByRef(VT_VARIANT, &video[1]),
                                 ByRef(VT_VARIANT, &video[2])})
                  .hr,
              S_OK);
    EXPECT_EQ(DescribeVariant(video[0]) + ", " + DescribeVariant(video[1]) + ", " + DescribeVariant(video[2]),
              "BOOL true, BSTR scene.avi, I4 12");
    // One of the three holds a BSTR; clearing the others is harmless.
    for (VARIANT& v : video) VariantClear(&v);
}

TEST_F(DispatchArguments, ResultsAndFailures)
{
    EXPECT_EQ(Call(&m_file, 10, {}, DISPATCH_METHOD | DISPATCH_PROPERTYGET).result, "BSTR Illegal file format");
    // Without a place for the result it is freed.
    const LONG64 live = KivPlatformLiveAllocations();
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The method still produces its text when the client does not want a result, so Invoke has to
    // free it.
    EXPECT_EQ(m_file.Invoke(10, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(KivPlatformLiveAllocations(), live);

    // A failing method's HRESULT comes back as it is, and nothing is written.
    for (HRESULT failure : {E_FAIL, E_OUTOFMEMORY, E_POINTER}) {
        // Makes the fake's methods return this HRESULT from here on, until the next round replaces
        // it.
        m_file.failWith = failure;
        VARIANT values, count;
        VariantInit(&values);
        VariantInit(&count);
        const CallResult read = Call(&m_file, 5, {ByRef(VT_VARIANT, &values), ByRef(VT_VARIANT, &count)});
        EXPECT_EQ(read.hr, failure);
        // The variables stay VT_EMPTY, so a client cannot take leftovers of a failed call for
        // data.
        EXPECT_EQ(DescribeVariant(values), "EMPTY");
        const CallResult find = Call(&m_file, 3, {I4(1), I4(2)}, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
        EXPECT_EQ(find.hr, failure);
        EXPECT_EQ(find.result, "EMPTY");
        EXPECT_EQ(Call(&m_file, 2, {}).hr, failure);
    }
}

// Whatever kind of VARIANT a client puts in any place, Invoke either calls the method or
// refuses the argument by its position, and leaves nothing allocated.
TEST_F(DispatchArguments, AnyArgumentKindInAnyPlace)
{
    // Walks the table of methods rather than a list of its own, so a method added to the table is
    // covered without a change here.
    const KivDispatchInfo* info = nullptr;
    ASSERT_EQ(GetKivDispatchInfo(&info), S_OK);
    for (UINT m = 0; m < info->methodCount; ++m) {
        const KivDispatchMethod& method = info->methods[m];
        for (UINT place = 0; place < method.argCount; ++place) {
            for (int kind = 0; kind < 17; ++kind) {
                LONG l = 0;
                BSTR text = nullptr;
                SAFEARRAY* array = nullptr;
                // One variable for each possible parameter, so that no two outs share a target.
                VARIANT target, outs[kKivMaxInvokeParams];
                VariantInit(&target);
                for (VARIANT& v : outs) VariantInit(&v);
                // Taken before the arguments are made, so a text created below counts as a leak
                // unless Call frees it.
                const LONG64 live = KivPlatformLiveAllocations();
                std::vector<VARIANT> args;
                // Starts from arguments of an ordinary call, a VARIANT reference for each out and
                // 1 for each in, and then replaces the one at place.
                for (UINT p = 0; p < method.argCount; ++p) {
                    if (method.args[p] & VT_BYREF) {
                        args.push_back(ByRef(VT_VARIANT, &outs[p]));
                    } else {
                        args.push_back(I4(1));
                    }
                }
                // A reference into args, so the switch changes the list itself. The default it
                // overwrites owns nothing.
                VARIANT& given = args[place];
                VariantInit(&given);
                // Case 0 leaves VT_EMPTY and default is kind 16. A new kind needs its own case and
                // a higher loop limit, or it will not be reached.
                switch (kind) {
                case 0: break;
                case 1: given.vt = VT_NULL; break;
                case 2: given.vt = VT_I2; given.iVal = 7; break;
                // Far outside the range of LONG, so conversion to one must be refused, not cut
                // down.
                case 3: given = R8(1e300); break;
                case 4: given = Text("12"); break;
                // A null BSTR is a valid way to write an empty text.
                case 5: given.vt = VT_BSTR; given.bstrVal = nullptr; break;
                case 6: given = Bool(VARIANT_TRUE); break;
                case 7: given = ByRef(VT_I4, &l); break;
                case 8: given = ByRef(VT_I4, nullptr); break;
                case 9: given = ByRef(VT_VARIANT, &target); break;
                case 10: given = ByRef(VT_VARIANT, nullptr); break;
                case 11: given = ByRef(VT_BSTR, &text); break;
                case 12: given.vt = VT_ARRAY | VT_BSTR; given.parray = nullptr; break;
                case 13: given = ByRef(VT_ARRAY | VT_VARIANT, &array); break;
                case 14: given.vt = VT_RECORD; given.pvRecord = nullptr; given.pRecInfo = nullptr; break;
                case 15: given.vt = VT_DISPATCH; given.pdispVal = nullptr; break;
                // The form in which automation clients mark an argument as left out.
                default: given.vt = VT_ERROR; given.scode = DISP_E_PARAMNOTFOUND; break;
                }
                const CallResult call = Call(&m_file, method.dispid, args, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
                const std::string what =
                    "DISPID " + std::to_string(method.dispid) + " place " + std::to_string(place) + " kind " +
                    std::to_string(kind);
                // Which of the three it is depends on the method and the kind; other codes, such
                // as a wrong count or out of memory, would be errors here.
                EXPECT_TRUE(call.hr == S_OK || call.hr == E_POINTER || call.hr == DISP_E_TYPEMISMATCH) << what;
                if (call.hr == DISP_E_TYPEMISMATCH) {
                    // Converts the place in the declaration to the index in rgvarg: place 1 of 5
                    // arguments is 5 - 1 - 1 = 3.
                    EXPECT_EQ(call.argErr, method.argCount - 1 - place) << what;
                }
                // Whatever the method wrote through the direct references is the test's to free,
                // before the count is compared.
                SysFreeString(text);
                if (array != nullptr) SafeArrayDestroy(array);
                VariantClear(&target);
                for (VARIANT& v : outs) VariantClear(&v);
                EXPECT_EQ(KivPlatformLiveAllocations(), live) << what;
            }
        }
    }
}

// Every allocation on the way of a call may fail: the call then gives E_OUTOFMEMORY and
// leaves nothing allocated.
TEST_F(DispatchArguments, AllocationFailuresLeakNothing)
{
    // The calls chosen are ones that allocate on their way: for the converted name, for arrays and
    // for texts.
    struct Step {
        const char* what;
        DISPID dispid;
    };
    for (const Step& step : {Step{"open, name coerced, outs into variants", 1}, Step{"read into variants", 5},
                             Step{"last error as result", 10}, Step{"video file into variants", 12}}) {
        // Set to the failure code so that the loop is entered.
        HRESULT hr = E_OUTOFMEMORY;
        ULONG n = 1;
        // Fails the first allocation, then the second and so on, until a call needs fewer than n
        // and succeeds. The limit of 100 ends the loop if a call never does.
        for (; hr == E_OUTOFMEMORY && n < 100; ++n) {
            VARIANT outs[5];
            for (VARIANT& v : outs) VariantInit(&v);
            std::vector<VARIANT> args;
            // The name is a number on purpose: Invoke must allocate the text "42" itself, which
            // puts that allocation among those that fail, and building the arguments allocates no
            // BSTR.
            if (step.dispid == 1) args = {I4(42), ByRef(VT_VARIANT, &outs[0]), ByRef(VT_VARIANT, &outs[1]),
                                          ByRef(VT_VARIANT, &outs[2]), ByRef(VT_VARIANT, &outs[3])};
            if (step.dispid == 5) args = {ByRef(VT_VARIANT, &outs[0]), ByRef(VT_VARIANT, &outs[1])};
            if (step.dispid == 12) args = {ByRef(VT_VARIANT, &outs[0]), ByRef(VT_VARIANT, &outs[1]),
                                           ByRef(VT_VARIANT, &outs[2])};
            const LONG64 live = KivPlatformLiveAllocations();
            // Armed after the arguments are ready and switched off straight after the call, so the
            // test's own work is not hit.
            KivPlatformFailAllocation(n);
            const CallResult call = Call(&m_file, step.dispid, args, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
            KivPlatformFailAllocation(0);
            hr = call.hr;
            if (hr == E_OUTOFMEMORY) {
                // After a failure no variable may hold a value, including outs that could have
                // been stored before the allocation that failed.
                for (const VARIANT& v : outs) EXPECT_EQ(v.vt, VT_EMPTY) << step.what;
            }
            for (VARIANT& v : outs) VariantClear(&v);
            EXPECT_EQ(KivPlatformLiveAllocations(), live) << step.what << ", failing allocation " << n;
        }
        EXPECT_EQ(hr, S_OK) << step.what;
        // n goes up once more after the successful round: success at the first try leaves 2, so
        // more than 2 proves that at least one allocation was made to fail.
        EXPECT_GT(n, 2u) << step.what;
    }
    // The last step got as far as the method itself, so its success did not come from a call that
    // stopped early.
    EXPECT_EQ(m_file.lastCall, "GetVideoFileInfo");
}

}  // namespace
