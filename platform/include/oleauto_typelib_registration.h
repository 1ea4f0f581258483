// Loading type libraries from files and modules, and their registration.
//
// A type library is registered below HKEY_CLASSES_ROOT (or HKCU\Software\Classes for the
// current user only):
//   TypeLib\{LIBID}\<major>.<minor>          default: the library's help string (or its name)
//     <lcid>\win64                           default: the full path of the file that holds it
//     FLAGS                                  default: the library flags, in decimal
//     HELPDIR                                default: the help directory
//   Interface\{IID}                          for each dual, OLE Automation or dispatch interface
//     default: its name; ProxyStubClsid and ProxyStubClsid32: the Automation marshaler;
//     TypeLib: default {LIBID}, "Version" <major>.<minor>
// Version numbers and locale ids are written in hexadecimal.
#pragma once
#include "oaidl.h"
#include "oleauto_typelib.h"

// Loads a type library from a ".tlb" file or from a module's resource 1 of type "TYPELIB"
// (a trailing "\n" on the name picks resource n). REGKIND_REGISTER also registers it under
// the full path of the file; REGKIND_DEFAULT and REGKIND_NONE do not.
// TYPE_E_CANTLOADLIBRARY when the file cannot be read or holds no well-formed type library.
EXTERN_C HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
EXTERN_C HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);

// Registers a library for the machine (HKEY_CLASSES_ROOT), or for the current user when
// OaEnablePerUserTLibRegistration has been called. A null help directory stands for the
// folder of szFullPath.
EXTERN_C HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
EXTERN_C HRESULT RegisterTypeLibForUser(ITypeLib* ptlib, OLECHAR* szFullPath, OLECHAR* szHelpDir);

// Removes a registration: the locale's entry, the version key once it holds no other locale,
// the LIBID key once it holds no other version, and the interface keys of the library.
// TYPE_E_REGISTRYACCESS when that version and locale are not registered.
EXTERN_C HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);
EXTERN_C HRESULT UnRegisterTypeLibForUser(REFGUID libID, WORD wMajorVerNum, WORD wMinorVerNum, LCID lcid,
                                          SYSKIND syskind);

// The path registered for a library: the given major version with the highest minor version
// not below the one asked for; the locale itself, else its primary language, else neutral.
// TYPE_E_LIBNOTREGISTERED when there is none.
EXTERN_C HRESULT QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, LPBSTR lpbstrPathName);
EXTERN_C HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);

// From now on RegisterTypeLib and UnRegisterTypeLib act for the current user only.
EXTERN_C void OaEnablePerUserTLibRegistration(void);
