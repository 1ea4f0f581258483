// Type library functions of the Automation API. The type library objects themselves
// (ITypeLib, ITypeInfo) are declared in oaidl_typeinfo.h; a library is made from the bytes
// of a type library by KivPlatformLoadTypeLibFromMemory (kiv_platform_ext.h).
#pragma once

typedef enum tagREGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER, REGKIND_NONE } REGKIND;
#include "oleauto_typelib_registration.h"
