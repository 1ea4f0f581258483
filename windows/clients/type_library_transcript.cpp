/*
 * Prints the type library behind an object as plain text, one line per library, type, function,
 * parameter, field or implemented interface. KivTypeLibraryTranscript goes from the object's type
 * information to the containing library, has DescribeType collect the lines of one type at a time,
 * then sorts the types and joins the lines. DescribeType writes the attributes and passes the same
 * line list to Functions, Fields and Implemented. Descriptors go back to the ITypeInfo or ITypeLib
 * that lent them, and strings received are freed once copied to UTF-8.
 */
#include "type_library_transcript.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "kivfile_transcript.h"

namespace {

std::string Hex(unsigned long value)
{
    // Even a 64-bit value fits: "0x", 16 digits and the terminator take 19 characters.
    char text[24];
    std::snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

std::string Guid(const GUID& guid)
{
    // The text is 38 characters long with braces and hyphens, plus the terminator.
    char text[48];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

// The quotes keep an empty string, '', distinct from a missing one, <null>.
std::string Text(BSTR text)
{
    return text == nullptr ? "<null>" : "'" + KivUtf8(text) + "'";
}

// Name and documentation string of a member (MEMBERID_NIL for the type itself).
std::string Documentation(ITypeInfo* info, MEMBERID id)
{
    // Starting from null lets the frees below run even if the call fails. The help context and
    // help file are fetched but don't appear in the line.
    BSTR name = nullptr, doc = nullptr, file = nullptr;
    DWORD context = 0;
    const HRESULT hr = info->GetDocumentation(id, &name, &doc, &context, &file);
    std::string out = FAILED(hr) ? "doc " + Hex(static_cast<unsigned long>(hr))
                                 : "name=" + Text(name) + " doc=" + Text(doc);
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(file);
    return out;
}

// An HREFTYPE is a handle that has meaning only together with the ITypeInfo it came from, so the
// name is printed in place of the number.
std::string TypeName(ITypeInfo* info, HREFTYPE ref)
{
    ITypeInfo* target = nullptr;
    if (FAILED(info->GetRefTypeInfo(ref, &target))) return "<unresolved>";
    BSTR name = nullptr;
    target->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    const std::string out = KivUtf8(name);
    SysFreeString(name);
    target->Release();
    return out;
}

// Follows pointers and arrays down to the base type. A SAFEARRAY** of strings, for instance,
// becomes PTR(SAFEARRAY(VT8)), where 8 is VT_BSTR.
std::string Type(ITypeInfo* info, const TYPEDESC& type)
{
    switch (type.vt) {
    case VT_PTR: return "PTR(" + Type(info, *type.lptdesc) + ")";
    case VT_SAFEARRAY: return "SAFEARRAY(" + Type(info, *type.lptdesc) + ")";
    case VT_USERDEFINED: return "USERDEFINED(" + TypeName(info, type.hreftype) + ")";
    default: return "VT" + std::to_string(type.vt);
    }
}

void Functions(ITypeInfo* info, const TYPEATTR& attr, std::vector<std::string>& lines)
{
    for (UINT i = 0; i < attr.cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func))) {
            // A function that can't be read still gets a line, so the gap shows in a comparison.
            lines.push_back("  func " + std::to_string(i) + " <no description>");
            continue;
        }
        // GetNames puts the function's own name in slot 0 and the parameter names after it, hence
        // one slot more than there are parameters.
        std::vector<BSTR> names(static_cast<size_t>(func->cParams) + 1, nullptr);
        UINT count = 0;
        info->GetNames(func->memid, names.data(), static_cast<UINT>(names.size()), &count);
        std::string line = "  func memid=" + std::to_string(func->memid) + " " + Documentation(info, func->memid) +
                           " funckind=" + std::to_string(func->funckind) + " invkind=" + std::to_string(func->invkind) +
                           " callconv=" + std::to_string(func->callconv) + " params=" + std::to_string(func->cParams) +
                           " optional=" + std::to_string(func->cParamsOpt) + " flags=" + Hex(func->wFuncFlags) +
                           " returns " + Type(info, func->elemdescFunc.tdesc);
        lines.push_back(line);
        for (SHORT p = 0; p < func->cParams; ++p) {
            const ELEMDESC& param = func->lprgelemdescParam[p];
            // Parameter 0 has its name in slot 1. If a function with 2 parameters reports count 2,
            // parameter 1 looks for slot 2, which is not below the count, and is printed as
            // <unnamed>.
            const size_t nameIndex = static_cast<size_t>(p) + 1;
            lines.push_back("    param " + std::to_string(p) + " " +
                            (nameIndex < count ? Text(names[nameIndex]) : std::string("<unnamed>")) + " " +
                            Type(info, param.tdesc) + " flags=" + Hex(param.paramdesc.wParamFlags));
        }
        for (BSTR name : names) SysFreeString(name);
        // The parameter descriptions lie inside func, so it can be released only after the loop
        // that reads them.
        info->ReleaseFuncDesc(func);
    }
}

void Fields(ITypeInfo* info, const TYPEATTR& attr, std::vector<std::string>& lines)
{
    for (UINT i = 0; i < attr.cVars; ++i) {
        VARDESC* var = nullptr;
        if (FAILED(info->GetVarDesc(i, &var))) {
            lines.push_back("  var " + std::to_string(i) + " <no description>");
            continue;
        }
        // oInst shares a union with the pointer to a constant's value, so it is an offset only for
        // VAR_PERINSTANCE; other kinds print "-".
        lines.push_back("  var memid=" + Hex(static_cast<unsigned long>(var->memid)) + " " + Documentation(info, var->memid) +
                        " varkind=" + std::to_string(var->varkind) + " offset=" +
                        (var->varkind == VAR_PERINSTANCE ? std::to_string(var->oInst) : std::string("-")) + " " +
                        Type(info, var->elemdescVar.tdesc));
        info->ReleaseVarDesc(var);
    }
}

void Implemented(ITypeInfo* info, const TYPEATTR& attr, std::vector<std::string>& lines)
{
    for (UINT i = 0; i < attr.cImplTypes; ++i) {
        HREFTYPE ref = 0;
        INT flags = 0;
        const HRESULT a = info->GetRefTypeOfImplType(i, &ref);
        info->GetImplTypeFlags(i, &flags);
        lines.push_back("  implements " + (SUCCEEDED(a) ? TypeName(info, ref) : std::string("<none>")) + " flags=" +
                        Hex(static_cast<unsigned long>(flags)));
    }
}

// One type, and for a dual interface also its table of functions.
void DescribeType(ITypeInfo* info, const std::string& label, std::vector<std::string>& lines)
{
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) {
        lines.push_back(label + " <no attributes>");
        return;
    }
    lines.push_back(label + " " + Documentation(info, MEMBERID_NIL) + " guid=" + Guid(attr->guid) + " kind=" +
                    std::to_string(attr->typekind) + " flags=" + Hex(attr->wTypeFlags) + " version=" +
                    std::to_string(attr->wMajorVerNum) + "." + std::to_string(attr->wMinorVerNum) + " funcs=" +
                    std::to_string(attr->cFuncs) + " vars=" + std::to_string(attr->cVars) + " implemented=" +
                    std::to_string(attr->cImplTypes) + " size=" + std::to_string(attr->cbSizeInstance) +
                    " alignment=" + std::to_string(attr->cbAlignment) + " vtable=" + std::to_string(attr->cbSizeVft));
    Functions(info, *attr, lines);
    Fields(info, *attr, lines);
    Implemented(info, *attr, lines);
    // Worked out before the release, because attr must not be read after ReleaseTypeAttr.
    const bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
    info->ReleaseTypeAttr(attr);
    if (dual) {
        HREFTYPE ref = 0;
        ITypeInfo* functions = nullptr;
        // Index -1 is the type library convention for reaching the interface half of a dual
        // dispinterface. That half has the kind TKIND_INTERFACE, so dual is false in the nested
        // call and the recursion ends after one step.
        if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)) &&
            SUCCEEDED(info->GetRefTypeInfo(ref, &functions))) {
            DescribeType(functions, label + " as interface", lines);
            functions->Release();
        } else {
            lines.push_back(label + " as interface <none>");
        }
    }
}

}  // namespace

// If the type information or its library can't be reached, the transcript is a single line with
// the failure code. The object is only borrowed; its reference count is left to the caller.
std::string KivTypeLibraryTranscript(IDispatch* object)
{
    std::string out;
    ITypeInfo* info = nullptr;
    HRESULT hr = object->GetTypeInfo(0, 0, &info);
    if (FAILED(hr)) return "GetTypeInfo " + Hex(static_cast<unsigned long>(hr)) + "\n";
    ITypeLib* library = nullptr;
    UINT index = 0;
    hr = info->GetContainingTypeLib(&library, &index);
    // The library holds its own reference by now, so the type information is no longer needed,
    // whether or not the call succeeded.
    info->Release();
    if (FAILED(hr)) return "GetContainingTypeLib " + Hex(static_cast<unsigned long>(hr)) + "\n";

    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(library->GetLibAttr(&attr))) {
        out += "library guid=" + Guid(attr->guid) + " version=" + std::to_string(attr->wMajorVerNum) + "." +
               std::to_string(attr->wMinorVerNum) + " lcid=" + std::to_string(attr->lcid) + " syskind=" +
               std::to_string(attr->syskind) + " flags=" + Hex(attr->wLibFlags) + "\n";
        library->ReleaseTLibAttr(attr);
    }
    BSTR name = nullptr, doc = nullptr;
    // Index -1 asks for the documentation of the library itself and not of one of its types.
    library->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
    out += "library name=" + Text(name) + " doc=" + Text(doc) + " types=" + std::to_string(library->GetTypeInfoCount()) + "\n";
    SysFreeString(name);
    SysFreeString(doc);

    // The types in the order of their names: the compilers need not agree on the order.
    std::vector<std::pair<std::string, std::vector<std::string>>> types;
    for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
        ITypeInfo* type = nullptr;
        // A type that can't be loaded adds no lines, though the types= number above still counts
        // it.
        if (FAILED(library->GetTypeInfo(i, &type))) continue;
        BSTR typeName = nullptr;
        type->GetDocumentation(MEMBERID_NIL, &typeName, nullptr, nullptr, nullptr);
        std::vector<std::string> lines;
        DescribeType(type, "type", lines);
        types.emplace_back(KivUtf8(typeName), lines);
        SysFreeString(typeName);
        type->Release();
    }
    // Pairs compare by name first and then by their lines, so even types with equal names come out
    // in a fixed order.
    std::sort(types.begin(), types.end());
    for (const auto& type : types) {
        for (const std::string& line : type.second) out += line + "\n";
    }
    library->Release();
    return out;
}
