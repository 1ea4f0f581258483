// Late-bound calls for tests: arguments made as a client makes them, and Invoke with the
// arguments in the order of the declaration.
#pragma once
#include <KIVFileLib2.h>

#include <string>
#include <vector>

VARIANT I4(LONG value);
VARIANT R8(double value);
VARIANT Bool(VARIANT_BOOL value);
// A VARIANT that owns a new text.
VARIANT Text(const std::string& utf8);
// VT_BYREF | vt pointing at target.
VARIANT ByRef(VARTYPE vt, void* target);

struct CallResult {
    HRESULT hr;
    UINT argErr;         // 99 when Invoke did not set it
    std::string result;  // the result value as DescribeVariant writes it
};

// Calls a method with its arguments in the order of the declaration (IDispatch receives them
// last first); named DISPIDs belong to the last arguments. Texts among the arguments are freed.
CallResult Call(IDispatch* object, DISPID dispid, std::vector<VARIANT> args, WORD flags = DISPATCH_METHOD,
                std::vector<DISPID> named = {});
