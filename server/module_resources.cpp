// The resources of the module: the two registry scripts, the type library, the string table,
// the version and the manifest. The platform finds them through the exported table.
#include <windows.h>

#include <libloaderapi.h>

#include "server_ids.h"
#include "version_resource.h"

extern const unsigned char kKIVFileLib2Script[];
extern const unsigned int kKIVFileLib2Script_size;
extern const unsigned char kKIVFileScript[];
extern const unsigned int kKIVFileScript_size;
extern const unsigned char kTypeLibrary[];
extern const unsigned int kTypeLibrary_size;

namespace {

// Strings come in blocks of sixteen, each a length and its characters; id 100 is the fifth
// string of block 7.
const char16_t kStringBlock7[] = {0, 0, 0, 0, 11, u'K', u'I', u'V', u'F', u'i', u'l', u'e', u'L', u'i', u'b', u'2',
                                  0, 0, 0, 0, 0,  0,    0,    0,    0,    0,    0};

const char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <security>\n"
    "      <requestedPrivileges>\n"
    "        <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "      </requestedPrivileges>\n"
    "    </security>\n"
    "  </trustInfo>\n"
    "</assembly>\n";

const std::vector<uint8_t> g_versionResource = BuildVersionResource();

constexpr WORD kEnglishUnitedStates = 0x0409;

const KivResourceEntry g_entries[] = {
    {u"REGISTRY", 0, nullptr, IDR_KIVFILELIB2, kEnglishUnitedStates, kKIVFileLib2Script, kKIVFileLib2Script_size},
    {u"REGISTRY", 0, nullptr, IDR_KIVFILE, kEnglishUnitedStates, kKIVFileScript, kKIVFileScript_size},
    {u"TYPELIB", 0, nullptr, IDR_TYPELIB, kEnglishUnitedStates, kTypeLibrary, kTypeLibrary_size},
    {nullptr, 6, nullptr, IDS_PROJNAME / 16 + 1, kEnglishUnitedStates, kStringBlock7, sizeof kStringBlock7},
    {nullptr, 16, nullptr, IDR_VERSION, kEnglishUnitedStates, g_versionResource.data(),
     static_cast<DWORD>(g_versionResource.size())},
    {nullptr, 24, nullptr, IDR_MANIFEST, kEnglishUnitedStates, kManifest, sizeof kManifest - 1},
};

}  // namespace

EXTERN_C __attribute__((visibility("default"))) const KivResourceTable KivModuleResources = {
    sizeof g_entries / sizeof g_entries[0], g_entries};
