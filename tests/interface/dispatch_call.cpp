/*
 * Makes VARIANT arguments and sends them through IDispatch::Invoke. The builders fill one VARIANT
 * each, and Call turns a list of them into DISPPARAMS, describes the result as text and clears it.
 * Because Call also frees the VT_BSTR arguments, a value from Text is good for one call.
 */
#include "dispatch_call.h"

#include "kiv_client.h"

VARIANT I4(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

VARIANT R8(double value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

VARIANT Bool(VARIANT_BOOL value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value;
    return v;
}

VARIANT Text(const std::string& utf8)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    const std::u16string wide = Utf16(utf8);
    v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return v;
}

VARIANT ByRef(VARTYPE vt, void* target)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(VT_BYREF | vt);
    v.byref = target;
    return v;
}

CallResult Call(IDispatch* object, DISPID dispid, std::vector<VARIANT> args, WORD flags, std::vector<DISPID> named)
{
    // {I4(1), I4(1000)} goes out as {1000, 1}: the argument at place p of n is rgvarg[n - 1 - p].
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), named.empty() ? nullptr : named.data(),
                      static_cast<UINT>(reversed.size()), static_cast<UINT>(named.size())};
    VARIANT result;
    VariantInit(&result);
    UINT argErr = 99;
    const HRESULT hr = object->Invoke(dispid, IID_NULL, 0, flags, &params, &result, nullptr, &argErr);
    // The description is made before VariantClear, which frees the text or array it reads.
    CallResult out{hr, argErr, DescribeVariant(result)};
    VariantClear(&result);
    // Only texts belong to the call's arguments; references and records point at the caller's variables.
    for (VARIANT& v : reversed) {
        if (v.vt == VT_BSTR) VariantClear(&v);
    }
    return out;
}

