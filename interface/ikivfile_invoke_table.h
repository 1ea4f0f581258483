// The table that calls each method of IKIVFile by DISPID, generated from the interface
// definition. Each row states the argument types as IDispatch passes them, so the IDispatch
// code can check the row against the type information before it trusts it.
#pragma once
#include <KIVFileLib2.h>

// One argument as the method receives it: by-value [in] arguments in value (already of the
// parameter's type), [out] arguments as a pointer to where the method writes.
struct KivInvokeArgument {
    VARIANT value;
    void* out;
};

constexpr UINT kKivMaxInvokeParams = 8;

struct KivMethodEntry {
    DISPID dispid;
    const char16_t* name;
    UINT paramCount;
    // By-value parameters give their VARTYPE, [out] parameters VT_BYREF with the pointee's
    // (VT_ARRAY | element for arrays, VT_RECORD for the header record).
    VARTYPE params[kKivMaxInvokeParams];
    // Index of the [out, retval] parameter, -1 for none.
    int retval;
    HRESULT (*call)(IKIVFile* self, KivInvokeArgument* args);
};

extern const KivMethodEntry kKivMethodTable[];
extern const UINT kKivMethodCount;

// The row of a DISPID, or null.
const KivMethodEntry* FindKivMethod(DISPID dispid);
