// The fixed-width base types of the Windows data model (LLP64: LONG is 32 bits).
#pragma once
#include <cstddef>
#include <cstdint>

#ifndef EXTERN_C
#define EXTERN_C extern "C"
#endif

#define WINAPI
#define STDAPICALLTYPE
#define STDMETHODCALLTYPE
#define CALLBACK
#define __stdcall
#define __RPC_FAR
#define __RPC_STUB
#define __RPC_USER
#define CONST const
#ifndef interface
// As structs, interfaces have public members and bases by default.
#define interface struct
#endif
#define STDAPI EXTERN_C HRESULT STDAPICALLTYPE
#define STDAPI_(type) EXTERN_C type STDAPICALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0
#define DECLSPEC_UUID(x)
#define DECLSPEC_NOVTABLE
// The uuid text is dropped, so the type carries no IID; one has to be defined separately, for
// example with DEFINE_GUID.
#define MIDL_INTERFACE(x) struct
#define UNREFERENCED_PARAMETER(p) ((void)(p))

typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
// Not the built-in long, which is 64 bits wide on 64-bit Linux.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint8_t BOOLEAN;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t DWORD64;
typedef uint64_t DWORDLONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef float FLOAT;
typedef double DOUBLE;
typedef int64_t INT_PTR;
typedef uint64_t UINT_PTR;
typedef int64_t LONG_PTR;
typedef uint64_t ULONG_PTR;
typedef uint64_t DWORD_PTR;
typedef uint64_t SIZE_T;
typedef int64_t SSIZE_T;
// Signed, so failure codes, which have the top bit set, are negative.
typedef LONG HRESULT;
typedef LONG SCODE;
typedef DWORD LCID;
typedef WORD LANGID;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef LONG* LPLONG;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef BOOL* LPBOOL;
typedef ULONG* PULONG;
typedef UINT* PUINT;
typedef LONG_PTR LPARAM;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LRESULT;

// wchar_t is 32 bits on Linux; char16_t keeps the 16-bit units and matches u"" literals.
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef CHAR* LPSTR;
typedef CHAR* PSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* PCSTR;
typedef const CHAR* LPCCH;
typedef const WCHAR* LPCWCH;
typedef WCHAR* LPWCH;
typedef CHAR* LPCH;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
// Each handle kind points to its own struct, so the compiler rejects an HWND where an HKEY is
// expected. HANDLE is a void* and accepts any of them.
struct HINSTANCE__ { int unused; };
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HWND__ { int unused; };
typedef HWND__* HWND;
struct HKEY__ { int unused; };
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
struct HRSRC__ { int unused; };
typedef HRSRC__* HRSRC;
typedef HANDLE HGLOBAL;
typedef void* FARPROC;

#define TRUE 1
#define FALSE 0
#ifndef NULL
#define NULL nullptr
#endif
// The cast through LONG_PTR widens -1 to pointer size, so all 64 bits are set.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define MAX_PATH 260

#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
// The first argument is the low half: MAKELONG(1, 2) is 0x00020001, from which LOWORD gives 1 and
// HIWORD gives 2.
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xffff))
#define HIWORD(l) ((WORD)((DWORD_PTR)(l) >> 16))
// The primary language takes the low 10 bits and the sublanguage the bits above: MAKELANGID(9, 1)
// is 0x0409.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
// A pointer value below 0x10000 is taken as a number, not a text: MAKEINTRESOURCEW(16) passes this
// test.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

static_assert(sizeof(LONG) == 4, "LONG is 32 bits");
static_assert(sizeof(WCHAR) == 2, "WCHAR is 16 bits");
