// Resource ids of KIVFileLib2.DLL, shared by the resource script and the module code.
#pragma once

#define IDS_PROJNAME 100
#define IDR_KIVFILELIB2 101
#define IDR_KIVFILE 103
