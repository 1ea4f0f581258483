// File names beyond the code page: a name reaches the system as the UTF-8 of the name passed,
// with U+DC80 to U+DCFF as the bytes that are not UTF-8, in all three formats; the header
// gives the name back exactly as it was passed, while its own texts keep their code page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv_client.h"
#include "mirvex_fixture_writer.h"
#include "temp_dir.h"
#include "utf_conversion.h"
#include "vistrel_fixture_writer.h"
#include "zaltor_recordings.h"

namespace {

struct Opened {
    HRESULT hr = E_FAIL;
    std::u16string fileName;     // eyedat_file_name
    std::u16string description;  // user_description
    std::string lastError;
};

std::u16string Units(BSTR text) { return text == nullptr ? u"<null>" : std::u16string(text, SysStringLen(text)); }

Opened OpenByName(const std::u16string& name)
{
    Opened out;
    KivClient client;
    BSTR bstr = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    LONG segments = 0, items = 0, overtimes = 0;
    SAFEARRAY* names = nullptr;
    out.hr = client->OpenFileForReading(bstr, &segments, &names, &items, &overtimes);
    SysFreeString(bstr);
    if (names != nullptr) SafeArrayDestroy(names);
    if (FAILED(out.hr)) {
        out.lastError = client.TakeLastError();
        return out;
    }
    KIVFile_HeaderData data = {};
    out.hr = client->GetFileInfo(&data);
    if (SUCCEEDED(out.hr)) {
        out.fileName = Units(data.eyedat_file_name);
        out.description = Units(data.user_description);
    }
    for (BSTR text : {data.eyedat_file_name, data.system_type, data.monocular_or_binocular, data.eyd_or_ehd,
                      data.distance_units, data.angle_units, data.user_description, data.creation_time}) {
        SysFreeString(text);
    }
    client->CloseFile();
    return out;
}

TEST(FileNameTest, NamesBeyondTheCodePageOpenInEveryFormat)
{
    TempDir dir;
    MirvexPlan mirvex = MonocularRecording();
    mirvex.userDescription = "Lesen, Proband M\xFC" "ller";  // code page 1252
    const std::vector<uint8_t> mirvexBytes = BuildMirvexFile(mirvex).bytes;
    const std::vector<uint8_t> zaltorBytes = BuildZaltorFile(ZaltorRecording(false)).bytes;
    const std::string vistrelText = VistrelWriter().Header().Samples(VistrelWriter::Recording(6, 100)).Text();

    struct Case {
        const char* what;
        std::string bytes;  // the name as the system holds it
        int format;         // 0 Zaltor, 1 Mirvex, 2 Vistrel
    };
    const Case cases[] = {
        {"Cyrillic", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2.eyd", 0},
        {"Chinese", "\xE6\x9D\x8E\xE6\x98\x8E \xE6\x89\xAB\xE8\xA7\x86.dat", 1},
        {"beyond the basic plane", "\xF0\x9F\x91\x81 scene.csv", 2},
        {"within code page 1252", "M\xC3\xBCller.csv", 2},
        {"bytes that are not UTF-8", "Lauf \xFC\xFF.eyd", 0},
        {"a cut sequence", "run \xE6\x9D.dat", 1},
        {"not UTF-8, Vistrel", "\x80\xBF.csv", 2},
    };
    for (const Case& c : cases) {
        const std::string path = c.format == 0   ? dir.Write(c.bytes, zaltorBytes)
                                 : c.format == 1 ? dir.Write(c.bytes, mirvexBytes)
                                                 : dir.Write(c.bytes, vistrelText);
        // The name as Python hands it over, with its undecodable bytes as U+DC80..U+DCFF.
        const std::u16string name = kivutf::FileNameToUtf16(path);
        const Opened opened = OpenByName(name);
        ASSERT_EQ(opened.hr, S_OK) << c.what << ": " << opened.lastError;
        EXPECT_EQ(opened.fileName, name) << c.what;
        if (c.format == 1) {
            EXPECT_EQ(opened.description.find(u"Lesen, Proband M\u00FCller"), 0u) << c.what;
        }
    }
}

TEST(FileNameTest, ASurrogateThatStandsForNoByteNamesNoFile)
{
    TempDir dir;
    const std::string path = dir.Write("run.csv", VistrelWriter().Header().Samples(VistrelWriter::Recording(3, 1)).Text());
    for (char16_t unit : {char16_t(0xD800), char16_t(0xDC7F), char16_t(0xDD00)}) {
        std::u16string name = kivutf::FileNameToUtf16(dir.Path()) + u"/";
        name += unit;
        const Opened opened = OpenByName(name);
        EXPECT_EQ(opened.hr, E_FAIL) << ::testing::PrintToString(name);
        EXPECT_EQ(opened.lastError, "Cannot open the file. Make sure it exists") << ::testing::PrintToString(name);
    }
    // The same folder, by a name it holds, opens.
    EXPECT_EQ(OpenByName(kivutf::FileNameToUtf16(path)).hr, S_OK);
}

}  // namespace
