// The identifiers and names of the server, the same in its scripts, its code and its type library.
#pragma once
#include <KIVFileLib2.h>

// {68F1D6B7-551D-469D-B200-4086179159C5}
EXTERN_C const GUID APPID_KIVFileLib2;

// Resource ids.
#define IDR_KIVFILELIB2 101  // the AppID script
#define IDR_KIVFILE 103      // the class script
#define IDS_PROJNAME 100     // "KIVFileLib2"
#define IDR_TYPELIB 1        // the type library, of resource type "TYPELIB"
#define IDR_VERSION 1        // the version resource
#define IDR_MANIFEST 2       // the manifest
