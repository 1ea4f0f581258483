// The subset of the Windows API that this library and its clients use.
#pragma once
#include "basetsd_kiv.h"
#include "winerror.h"
#include "guiddef.h"
#include "wtypes.h"
#include "winbase.h"
#include "winnls.h"
#include "winuser.h"
#include "winreg.h"
#include "unknwn.h"
#include "oaidl.h"
#include "oleauto.h"
#include "objbase.h"
