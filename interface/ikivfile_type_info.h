// The type information of IKIVFile, made once from the type library built into the module,
// and the description of each method that Invoke works from.
#pragma once
#include "ikivfile_invoke_table.h"

// A method as the type information describes it to IDispatch callers.
struct KivDispatchMethod {
    DISPID dispid;
    // Arguments a caller passes (an [out, retval] parameter is not one of them) and their
    // types as IDispatch passes them: the VARTYPE of a by-value argument, or VT_BYREF with the
    // pointee's (VT_ARRAY | element for an array, VT_RECORD for a record).
    UINT argCount;
    VARTYPE args[kKivMaxInvokeParams];
    // Type of the call's result value; VT_EMPTY when the method has none.
    VARTYPE result;
    const KivMethodEntry* entry;
};

struct KivDispatchInfo {
    ITypeInfo* typeInfo;  // the dispatch view of IKIVFile
    UINT methodCount;
    KivDispatchMethod methods[32];
};

// The type information and method descriptions, made on first use and kept for the life of
// the module. E_OUTOFMEMORY when memory runs out (a later call tries again); E_UNEXPECTED when
// the type library and the method table disagree.
HRESULT GetKivDispatchInfo(const KivDispatchInfo** out);

// Describes function `index` of a dispatch type info (no table row attached).
HRESULT DescribeDispatchMethod(ITypeInfo* info, UINT index, KivDispatchMethod* out);

// Whether a description and a row of the method table agree in DISPID and argument types.
bool MethodMatchesEntry(const KivDispatchMethod& method, const KivMethodEntry& entry);

// The type library built from the interface definition, as bytes.
extern const unsigned char kKivTypeLibraryBytes[];
extern const size_t kKivTypeLibrarySize;
