// Automation base types: OLECHAR, BSTR, VARTYPE and its VT_ constants, VARIANT_BOOL, DATE, CY, DECIMAL.
#pragma once
#include "basetsd_kiv.h"
#include "guiddef.h"
#include "winerror.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// The u prefix gives 16-bit units; an L literal would have 32-bit ones on Linux. Because ##
// suppresses expansion, the argument must be the literal itself, not a macro naming one.
#define OLESTR(str) u##str
#define OLESTR_(str) u##str
#ifndef TEXT
#define TEXT(str) u##str
#endif
#ifndef __TEXT
#define __TEXT(str) u##str
#endif
#ifndef _T
#define _T(str) u##str
#endif

// A BSTR points at the first character; the byte length sits in the 4 bytes before it
// and a 16-bit zero follows the last character.
typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;

typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
// All bits set, so ~ turns it into VARIANT_FALSE; a value of 1 does not compare equal to it.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
typedef double DATE;

// A fixed-point amount in ten-thousandths: 1.5 is int64 15000. Lo comes first to match
// little-endian order.
typedef union tagCY {
    struct {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
} CY;

// The value is the unsigned 96-bit integer Hi32:Mid32:Lo32 divided by 10 to the power of scale;
// sign 0x80 marks a negative. So -1.25 has Lo64 125 and scale 2.
typedef struct tagDEC {
    USHORT wReserved;
    union {
        struct {
            BYTE scale;
            BYTE sign;
        };
        USHORT signscale;
    };
    ULONG Hi32;
    union {
        struct {
            ULONG Lo32;
            ULONG Mid32;
        };
        ULONGLONG Lo64;
    };
} DECIMAL;

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_CARRAY = 28,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_RECORD = 36,
    VT_INT_PTR = 37,
    VT_UINT_PTR = 38,
    // Flags combined with a base type: VT_ARRAY | VT_BSTR is 0x2008, and masking with VT_TYPEMASK
    // gives back 8.
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_ILLEGAL = 0xffff,
    VT_ILLEGALMASKED = 0xfff,
    VT_TYPEMASK = 0xfff
};

typedef LONG DISPID;
typedef DISPID MEMBERID;
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE (0)
#define DISPID_PROPERTYPUT (-3)
#define MEMBERID_NIL DISPID_UNKNOWN

// Both layouts need a 32-bit ULONG; a 64-bit one would enlarge them.
static_assert(sizeof(DECIMAL) == 16, "DECIMAL layout");
static_assert(sizeof(CY) == 8, "CY layout");
