// Late-bound client: reaches the same methods by name through IDispatch, as a script does.
#include <KIVFileLib2.h>

#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string>

// The buffer has one unit for each byte plus the terminator, which the returned length counts and
// the resize removes. A failed conversion returns 0 and gives an empty string.
static std::u16string Wide(const char* utf8)
{
    std::u16string wide(std::char_traits<char>::length(utf8) + 1, u'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(length > 0 ? length - 1 : 0);
    return wide;
}

static std::string Narrow(BSTR text)
{
    std::string narrow(SysStringLen(text) * 3, '\0');
    narrow.resize(WideCharToMultiByte(CP_UTF8, 0, text, SysStringLen(text), narrow.data(),
                                      static_cast<int>(narrow.size()), nullptr, nullptr));
    return narrow;
}

// Loads the module and asks its class factory for IDispatch directly, without looking for a
// registered server. The pointer stays null when a step up to the factory fails, and main ends
// with status 1 on it.
static IDispatch* CreateKIVFile()
{
    HMODULE module = LoadLibraryW(Wide(KIVFILELIB2_MODULE).c_str());
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    IDispatch* file = nullptr;
    if (getClassObject != nullptr &&
        SUCCEEDED(getClassObject(CLSID_KIVFile, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&file));
        factory->Release();
    }
    return file;
}

// Calls a method by name; the arguments are given in the order of the method's parameters.
static HRESULT Call(IDispatch* object, const char16_t* method, std::initializer_list<VARIANT> arguments,
                    VARIANT* result = nullptr)
{
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(method);
    // The name is turned into its number first. An object that does not know the name fails here,
    // and Invoke is not reached.
    HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    // Invoke expects the last argument first. For OpenFileForReading the overtime count lands at
    // index 0 and the file name at index 4. The array has room for eight, and the longest call
    // here passes six. These are plain copies of the VARIANT structures, so strings and pointers
    // inside still belong to the caller and nothing is cleared here.
    VARIANT reversed[8];
    UINT count = 0;
    for (auto argument = std::rbegin(arguments); argument != std::rend(arguments) && count < 8; ++argument) {
        reversed[count++] = *argument;
    }
    DISPPARAMS params = {reversed, nullptr, count, 0};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

// The VARIANT holds the address of the caller's LONG, and the method writes its result straight
// there. The LONG must outlive the call, and there is nothing to clear afterwards.
static VARIANT ByRef(LONG* value)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BYREF | VT_I4;
    v.plVal = value;
    return v;
}

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    CoInitialize(nullptr);
    IDispatch* file = CreateKIVFile();
    if (file == nullptr) return 1;

    VARIANT filename;
    VariantInit(&filename);
    V_VT(&filename) = VT_BSTR;
    V_BSTR(&filename) = SysAllocString(Wide(argv[1]).c_str());
    LONG segments = 0, items = 0, overtimes = 0;
    SAFEARRAY* names = nullptr;
    VARIANT namesOut;
    VariantInit(&namesOut);
    // An output array of BSTRs is passed as a pointer to the SAFEARRAY pointer, so the method puts
    // its array into names, and main destroys it.
    V_VT(&namesOut) = VT_BYREF | VT_ARRAY | VT_BSTR;
    namesOut.pparray = &names;
    HRESULT hr = Call(file, u"OpenFileForReading",
                      {filename, ByRef(&segments), namesOut, ByRef(&items), ByRef(&overtimes)});
    // The VARIANT owns the file name's BSTR. It is freed here, before the result is looked at, so
    // that both ways on have it released.
    VariantClear(&filename);
    if (FAILED(hr)) {
        VARIANT reason;
        VariantInit(&reason);
        Call(file, u"GetLastError", {}, &reason);  // the [out, retval] text comes back as the result
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], Narrow(V_BSTR(&reason)).c_str());
        VariantClear(&reason);
        file->Release();
        return 3;
    }
    std::printf("%ld segments, %ld items, %ld overtimes\n", static_cast<long>(segments), static_cast<long>(items),
                static_cast<long>(overtimes));
    SafeArrayDestroy(names);

    // Segments count from 1, so the last number equals the count. A segment whose information
    // cannot be had is passed over without a line.
    for (LONG segment = 1; segment <= segments; ++segment) {
        LONG records = 0, annotations = 0, annotationsRight = 0;
        double start = 0, stop = 0;
        VARIANT number, startOut, stopOut;
        VariantInit(&number);
        V_VT(&number) = VT_I4;
        V_I4(&number) = segment;
        // The two times go out as VT_R8 by reference, the form ByRef gives to LONGs, and arrive in
        // start and stop.
        VariantInit(&startOut);
        V_VT(&startOut) = VT_BYREF | VT_R8;
        startOut.pdblVal = &start;
        VariantInit(&stopOut);
        V_VT(&stopOut) = VT_BYREF | VT_R8;
        stopOut.pdblVal = &stop;
        if (SUCCEEDED(Call(file, u"GetSegmentInfo",
                           {number, ByRef(&records), startOut, stopOut, ByRef(&annotations), ByRef(&annotationsRight)}))) {
            std::printf("segment %ld: %ld records from %g s to %g s\n", static_cast<long>(segment),
                        static_cast<long>(records), start, stop);
        }
    }
    Call(file, u"CloseFile", {});
    file->Release();
    CoUninitialize();
    return 0;
}
