// Early-bound client: creates CKIVFile, opens a data file and prints its item names and
// first record through the IKIVFile table of functions.
#include <KIVFileLib2.h>

#include <cstdio>
#include <string>

// UTF-8 never yields more UTF-16 units than it has bytes, so the byte count plus one for the
// terminator is room enough. Length -1 makes the conversion count the terminator too, which the
// resize drops again: "a.csv" returns 6 and leaves 5 units. A failed conversion returns 0 and
// gives an empty string.
static std::u16string Wide(const char* utf8)
{
    std::u16string wide(std::char_traits<char>::length(utf8) + 1, u'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(length > 0 ? length - 1 : 0);
    return wide;
}

// Three bytes for each UTF-16 unit is the most UTF-8 needs, since a surrogate pair takes four
// bytes for its two units. A null BSTR has length 0 and comes out empty.
static std::string Narrow(BSTR text)
{
    std::string narrow(SysStringLen(text) * 3, '\0');
    narrow.resize(WideCharToMultiByte(CP_UTF8, 0, text, SysStringLen(text), narrow.data(),
                                      static_cast<int>(narrow.size()), nullptr, nullptr));
    return narrow;
}

// The registered server, or else the module itself through its DllGetClassObject.
static IKIVFile* CreateKIVFile()
{
    IKIVFile* file = nullptr;
    CoInitialize(nullptr);
    if (SUCCEEDED(CoCreateInstance(CLSID_KIVFile, nullptr, CLSCTX_INPROC_SERVER, IID_IKIVFile,
                                   reinterpret_cast<void**>(&file)))) {
        return file;
    }
    HMODULE module = LoadLibraryW(Wide(KIVFILELIB2_MODULE).c_str());
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    if (getClassObject == nullptr ||
        FAILED(getClassObject(CLSID_KIVFile, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        return nullptr;
    }
    // The object holds its own reference, so the factory can go right after this call. When
    // creation fails, file is still null and main stops with status 1.
    factory->CreateInstance(nullptr, IID_IKIVFile, reinterpret_cast<void**>(&file));
    factory->Release();
    return file;
}

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    IKIVFile* file = CreateKIVFile();
    if (file == nullptr) return 1;

    BSTR name = SysAllocString(Wide(argv[1]).c_str());
    LONG segments = 0, items = 0, overtimes = 0;
    SAFEARRAY* names = nullptr;
    HRESULT hr = file->OpenFileForReading(name, &segments, &names, &items, &overtimes);
    SysFreeString(name);
    if (FAILED(hr)) {
        BSTR reason = nullptr;
        file->GetLastError(&reason);
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], Narrow(reason).c_str());
        SysFreeString(reason);
        file->Release();
        return 3;
    }
    std::printf("%ld segments, %ld items, %ld overtimes\n", static_cast<long>(segments), static_cast<long>(items),
                static_cast<long>(overtimes));

    SAFEARRAY* record = nullptr;
    LONG count = 0;
    // Places the reader at record 1 of segment 1, which the next ReadDataRecord then returns.
    file->FindRecord(1, 1);
    if (SUCCEEDED(file->ReadDataRecord(&record, &count))) {
        for (LONG i = 0; i < count; ++i) {
            BSTR itemName = nullptr;
            VARIANT value;
            VariantInit(&value);
            // SafeArrayGetElement hands out copies, so the name and the value are freed on each
            // turn, apart from the arrays they came from. One index serves both arrays, as item i
            // names value i.
            SafeArrayGetElement(names, &i, &itemName);
            SafeArrayGetElement(record, &i, &value);
            VariantChangeType(&value, &value, 0, VT_BSTR);  // any value as text
            std::printf("%s = %s\n", Narrow(itemName).c_str(), Narrow(V_BSTR(&value)).c_str());
            SysFreeString(itemName);
            VariantClear(&value);
        }
        SafeArrayDestroy(record);
    }
    SafeArrayDestroy(names);
    file->CloseFile();
    file->Release();
    CoUninitialize();
    return 0;
}
