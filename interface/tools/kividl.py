#!/usr/bin/env python3
"""kividl: compiles KIVFileLib2.idl into the library's type library and the C++ that uses it.

It reads the subset of IDL that the interface definition is written in (import, importlib,
typedef struct with a uuid, an object interface deriving from IDispatch, a library with a
coclass) and writes:

  --tlb FILE       the type library in the KIVTLB format below (embedded in the server as
                   resource 1 and registered with it);
  --cpp FILE       the same bytes as a C++ array (kKivTypeLibraryBytes, kKivTypeLibrarySize),
                   so the file object needs no file at run time;
  --invoke FILE    the table that calls each method of the dual interface by DISPID, one row
                   per method with the expected argument types (included by the IDispatch code);
  --expected FILE  the signatures, vtable order and record layout that the C++ header must
                   match (checked by a test at compile time).

KIVTLB format, version 1. All numbers little-endian; a GUID is Data1 (u32), Data2 (u16),
Data3 (u16), Data4 (8 bytes); a string is a u16 byte count followed by that many bytes of
UTF-8 (no terminator).

  magic        8 bytes "KIVTLB01"
  u32          format version, 1
  u32          size of the whole file in bytes
  library      GUID, u16 major, u16 minor, u32 lcid, u16 syskind, u16 libflags,
               string name, string help string
  u16          number of external types; each: GUID, u8 typekind, u16 vtable slots, string name
  u16          number of types; each:
                 u8 typekind, GUID, u16 typeflags, u16 major, u16 minor,
                 u32 instance size, u16 alignment, u16 vtable slots before the own functions,
                 string name, string help string,
                 u16 implemented types; each: u32 href, u16 impltypeflags
                 u16 functions; each: i32 memid, u16 invkind, u16 funcflags, string name,
                     string help string, typedesc result,
                     u16 parameters; each: string name, u16 paramflags, typedesc
                 u16 fields; each: i32 memid, u32 offset, string name, string help string,
                     typedesc
  typedesc     u16 vt; VT_PTR and VT_SAFEARRAY are followed by the typedesc they point at
               or hold (nested at most 4 deep); VT_USERDEFINED is followed by a u32 href.
  href         4 * i for type i of the library, 4 * j + 2 for external type j.

Interface functions are stored as declared (every parameter, HRESULT result); a reader makes
the dispatch view of a dual interface from them.
"""

import argparse
import re
import struct
import sys

VT = {
    "EMPTY": 0, "I2": 2, "I4": 3, "R4": 4, "R8": 5, "BSTR": 8, "DISPATCH": 9, "BOOL": 11,
    "VARIANT": 12, "UNKNOWN": 13, "I1": 16, "UI1": 17, "UI2": 18, "UI4": 19, "VOID": 24,
    "HRESULT": 25, "PTR": 26, "SAFEARRAY": 27, "USERDEFINED": 29,
}

# Base types: IDL name -> (VT name, C++ type, size, alignment, VARIANT member for by-value use).
BASE_TYPES = {
    "long": ("I4", "LONG", 4, 4, "lVal"),
    "LONG": ("I4", "LONG", 4, 4, "lVal"),
    "double": ("R8", "double", 8, 8, "dblVal"),
    "BSTR": ("BSTR", "BSTR", 8, 8, "bstrVal"),
    "VARIANT_BOOL": ("BOOL", "VARIANT_BOOL", 2, 2, "boolVal"),
    "VARIANT": ("VARIANT", "VARIANT", 24, 8, None),
    "HRESULT": ("HRESULT", "HRESULT", 4, 4, None),
    "void": ("VOID", "void", 0, 1, None),
}

# Types of stdole2 that an interface may derive from: name -> (GUID, vtable slots).
STDOLE = {
    "IUnknown": ("00000000-0000-0000-C000-000000000046", 3, 3),
    "IDispatch": ("00020400-0000-0000-C000-000000000046", 4, 7),
}

TKIND = {"record": 1, "interface": 3, "dispatch": 4, "coclass": 5}
TYPEFLAG = {"FCANCREATE": 0x2, "FDUAL": 0x40, "FNONEXTENSIBLE": 0x80, "FOLEAUTOMATION": 0x100,
            "FDISPATCHABLE": 0x1000}
PARAMFLAG = {"in": 0x1, "out": 0x2, "retval": 0x8}
RECORD_FIELD_MEMID_BASE = 0x40000000


class IdlError(Exception):
    pass


TOKEN = re.compile(r"""
    (?P<space>\s+|//[^\n]*|/\*.*?\*/)
  | (?P<uuid>uuid\s*\(\s*[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\s*\))
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<number>\d+(?:\.\d+)?)
  | (?P<name>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>[\[\](){};:,*])
""", re.VERBOSE | re.DOTALL)


def tokenize(text):
    tokens = []
    pos = 0
    line = 1
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if m is None:
            raise IdlError(f"line {line}: unexpected character {text[pos]!r}")
        kind = m.lastgroup
        value = m.group(kind)
        if kind == "uuid":
            tokens.append(("uuid", re.search(r"\(\s*([^\s)]+)", value).group(1).upper(), line))
        elif kind != "space":
            if kind == "string":
                value = re.sub(r"\\(.)", r"\1", value[1:-1])
            tokens.append((kind, value, line))
        line += m.group(0).count("\n")
        pos = m.end()
    tokens.append(("end", None, line))
    return tokens


class Parser:
    def __init__(self, text):
        self.tokens = tokenize(text)
        self.pos = 0
        self.structs = []
        self.interfaces = []
        self.library = None

    def peek(self, offset=0):
        return self.tokens[self.pos + offset]

    def next(self):
        token = self.tokens[self.pos]
        self.pos += 1
        return token

    def expect(self, value):
        kind, got, line = self.next()
        if got != value:
            raise IdlError(f"line {line}: expected {value!r}, found {got!r}")

    def name(self):
        kind, value, line = self.next()
        if kind != "name":
            raise IdlError(f"line {line}: expected a name, found {value!r}")
        return value

    def string(self):
        kind, value, line = self.next()
        if kind != "string":
            raise IdlError(f"line {line}: expected a string, found {value!r}")
        return value

    def attributes(self):
        attrs = {}
        if self.peek()[1] != "[":
            return attrs
        self.next()
        while True:
            kind, value, line = self.next()
            if kind == "uuid":
                attrs["uuid"] = value
            elif kind == "name":
                if self.peek()[1] == "(":
                    self.next()
                    args = []
                    while self.peek()[1] != ")":
                        args.append(self.next()[1])
                        if self.peek()[1] == ",":
                            self.next()
                    self.next()
                    attrs[value] = args
                else:
                    attrs[value] = True
            else:
                raise IdlError(f"line {line}: unexpected {value!r} in attributes")
            kind, value, line = self.next()
            if value == "]":
                return attrs
            if value != ",":
                raise IdlError(f"line {line}: expected ',' or ']' in attributes")

    def type_(self):
        if self.peek()[1] == "struct":
            self.next()
        base = self.name()
        element = None
        if base == "SAFEARRAY":
            self.expect("(")
            element = self.name()
            self.expect(")")
        depth = 0
        while self.peek()[1] == "*":
            self.next()
            depth += 1
        return {"base": base, "element": element, "pointers": depth}

    def parse(self):
        while self.peek()[0] != "end":
            self.item(in_library=False)
        if self.library is None:
            raise IdlError("no library block")
        return self

    def item(self, in_library):
        kind, value, line = self.peek()
        if value == "import":
            self.next()
            self.string()
            self.expect(";")
            return
        if value == "importlib":
            self.next()
            self.expect("(")
            lib = self.string()
            self.expect(")")
            self.expect(";")
            if lib.lower() != "stdole2.tlb":
                raise IdlError(f"line {line}: only stdole2.tlb can be imported")
            return
        attrs = self.attributes()
        kind, value, line = self.next()
        if value == "typedef":
            attrs.update(self.attributes())
            self.expect("struct")
            self.struct_body(attrs)
        elif value == "interface":
            self.interface_body(attrs)
        elif value == "coclass" and in_library:
            self.coclass_body(attrs)
        elif value == "library" and not in_library:
            self.library_body(attrs)
        else:
            raise IdlError(f"line {line}: unexpected {value!r}")

    def struct_body(self, attrs):
        tag = self.name()
        self.expect("{")
        fields = []
        while self.peek()[1] != "}":
            field_type = self.type_()
            field_name = self.name()
            self.expect(";")
            fields.append({"name": field_name, "type": field_type})
        self.expect("}")
        alias = self.name()
        self.expect(";")
        if alias != tag:
            raise IdlError(f"struct {tag}: the typedef name must be the tag")
        if "uuid" not in attrs:
            raise IdlError(f"struct {tag}: a record needs a uuid")
        self.structs.append({"name": tag, "uuid": attrs["uuid"], "fields": fields,
                             "help": first(attrs.get("helpstring"), "")})

    def interface_body(self, attrs):
        name = self.name()
        if self.peek()[1] == ";":
            self.next()
            return
        self.expect(":")
        base = self.name()
        self.expect("{")
        methods = []
        while self.peek()[1] != "}":
            method_attrs = self.attributes()
            result = self.type_()
            method_name = self.name()
            self.expect("(")
            params = []
            if self.peek()[1] == "void" and self.peek(1)[1] == ")":
                self.next()
            while self.peek()[1] != ")":
                param_attrs = self.attributes()
                param_type = self.type_()
                param_name = self.name()
                params.append({"name": param_name, "type": param_type, "attrs": param_attrs})
                if self.peek()[1] == ",":
                    self.next()
            self.expect(")")
            self.expect(";")
            if "id" not in method_attrs:
                raise IdlError(f"{name}.{method_name}: every method needs an id")
            methods.append({"name": method_name, "id": int(method_attrs["id"][0], 0), "result": result,
                            "params": params, "help": first(method_attrs.get("helpstring"), "")})
        self.expect("}")
        self.expect(";")
        if base not in STDOLE:
            raise IdlError(f"{name}: base interface {base} is not known")
        self.interfaces.append({"name": name, "uuid": attrs["uuid"], "base": base, "methods": methods,
                                "dual": "dual" in attrs, "oleautomation": "oleautomation" in attrs,
                                "nonextensible": "nonextensible" in attrs,
                                "help": first(attrs.get("helpstring"), "")})

    def coclass_body(self, attrs):
        name = self.name()
        self.expect("{")
        implemented = []
        while self.peek()[1] != "}":
            impl_attrs = self.attributes()
            self.expect("interface")
            implemented.append((self.name(), 1 if "default" in impl_attrs else 0))
            self.expect(";")
        self.expect("}")
        self.expect(";")
        self.library["coclasses"].append({"name": name, "uuid": attrs["uuid"], "implemented": implemented,
                                          "help": first(attrs.get("helpstring"), ""),
                                          "noncreatable": "noncreatable" in attrs})

    def library_body(self, attrs):
        name = self.name()
        major, _, minor = first(attrs.get("version"), "0.0").partition(".")
        self.library = {"name": name, "uuid": attrs["uuid"], "major": int(major), "minor": int(minor or 0),
                        "help": first(attrs.get("helpstring"), ""), "coclasses": []}
        self.expect("{")
        while self.peek()[1] != "}":
            self.item(in_library=True)
        self.expect("}")
        if self.peek()[1] == ";":
            self.next()


def first(args, default):
    if isinstance(args, list) and args:
        return args[0]
    return default


class Writer:
    def __init__(self):
        self.out = bytearray()

    def u8(self, v):
        self.out += struct.pack("<B", v)

    def u16(self, v):
        self.out += struct.pack("<H", v)

    def u32(self, v):
        self.out += struct.pack("<I", v)

    def i32(self, v):
        self.out += struct.pack("<i", v)

    def guid(self, text):
        parts = text.split("-")
        self.u32(int(parts[0], 16))
        self.u16(int(parts[1], 16))
        self.u16(int(parts[2], 16))
        self.out += bytes.fromhex(parts[3] + parts[4])

    def string(self, text):
        data = text.encode("utf-8")
        if len(data) > 0xFFFF:
            raise IdlError("string too long")
        self.u16(len(data))
        self.out += data


class Compiler:
    def __init__(self, idl):
        self.idl = idl
        self.structs = {s["name"]: s for s in idl.structs}
        self.interfaces = {i["name"]: i for i in idl.interfaces}
        # Types of the library, in this order: records, interfaces, coclasses.
        self.types = [("record", s) for s in idl.structs]
        used = [name for c in idl.library["coclasses"] for name, _ in c["implemented"]]
        self.types += [("interface", self.interfaces[n]) for n in dict.fromkeys(used)]
        self.types += [("coclass", c) for c in idl.library["coclasses"]]
        self.index = {t["name"]: i for i, (_, t) in enumerate(self.types)}
        self.externals = []
        for kind, item in self.types:
            if kind == "interface" and item["base"] not in self.externals:
                self.externals.append(item["base"])

    def href_of(self, name):
        if name in self.index:
            return 4 * self.index[name]
        if name in self.externals:
            return 4 * self.externals.index(name) + 2
        raise IdlError(f"unknown type {name}")

    def write_typedesc(self, w, t, pointers=None):
        if pointers is None:
            pointers = t["pointers"]
        if pointers > 0:
            w.u16(VT["PTR"])
            self.write_typedesc(w, t, pointers - 1)
        elif t["base"] == "SAFEARRAY":
            w.u16(VT["SAFEARRAY"])
            self.write_typedesc(w, {"base": t["element"], "element": None, "pointers": 0})
        elif t["base"] in BASE_TYPES:
            w.u16(VT[BASE_TYPES[t["base"]][0]])
        elif t["base"] in self.structs:
            w.u16(VT["USERDEFINED"])
            w.u32(self.href_of(t["base"]))
        else:
            raise IdlError(f"unknown type {t['base']}")

    def record_layout(self, record):
        offset = 0
        alignment = 1
        offsets = []
        for field in record["fields"]:
            t = field["type"]
            if t["pointers"] or t["base"] == "SAFEARRAY":
                size = align = 8
            elif t["base"] in BASE_TYPES:
                _, _, size, align, _ = BASE_TYPES[t["base"]]
            else:
                raise IdlError(f"field {field['name']}: records hold only base types")
            offset = (offset + align - 1) // align * align
            offsets.append(offset)
            offset += size
            alignment = max(alignment, align)
        size = (offset + alignment - 1) // alignment * alignment
        return offsets, size, alignment

    def type_library(self):
        lib = self.idl.library
        w = Writer()
        w.out += b"KIVTLB01"
        w.u32(1)
        w.u32(0)  # size, patched below
        w.guid(lib["uuid"])
        w.u16(lib["major"])
        w.u16(lib["minor"])
        w.u32(0)  # lcid: neutral
        w.u16(3)  # SYS_WIN64
        w.u16(0x8)  # LIBFLAG_FHASDISKIMAGE
        w.string(lib["name"])
        w.string(lib["help"])
        w.u16(len(self.externals))
        for name in self.externals:
            guid, kind, slots = STDOLE[name]
            w.guid(guid)
            w.u8(kind)
            w.u16(slots)
            w.string(name)
        w.u16(len(self.types))
        for kind, item in self.types:
            if kind == "record":
                offsets, size, alignment = self.record_layout(item)
                w.u8(TKIND["record"])
                w.guid(item["uuid"])
                w.u16(0)
                w.u16(0)
                w.u16(0)
                w.u32(size)
                w.u16(alignment)
                w.u16(0)
                w.string(item["name"])
                w.string(item["help"])
                w.u16(0)
                w.u16(0)
                w.u16(len(item["fields"]))
                for i, field in enumerate(item["fields"]):
                    w.i32(RECORD_FIELD_MEMID_BASE + i)
                    w.u32(offsets[i])
                    w.string(field["name"])
                    w.string("")
                    self.write_typedesc(w, field["type"])
            elif kind == "interface":
                flags = 0
                if item["dual"]:
                    flags |= TYPEFLAG["FDUAL"] | TYPEFLAG["FDISPATCHABLE"] | TYPEFLAG["FOLEAUTOMATION"]
                if item["oleautomation"]:
                    flags |= TYPEFLAG["FOLEAUTOMATION"]
                if item["nonextensible"]:
                    flags |= TYPEFLAG["FNONEXTENSIBLE"]
                w.u8(TKIND["interface"])
                w.guid(item["uuid"])
                w.u16(flags)
                w.u16(0)
                w.u16(0)
                w.u32(8)
                w.u16(8)
                w.u16(STDOLE[item["base"]][2])
                w.string(item["name"])
                w.string(item["help"])
                w.u16(1)
                w.u32(self.href_of(item["base"]))
                w.u16(0)
                w.u16(len(item["methods"]))
                for method in item["methods"]:
                    w.i32(method["id"])
                    w.u16(1)  # INVOKE_FUNC
                    w.u16(0)
                    w.string(method["name"])
                    w.string(method["help"])
                    self.write_typedesc(w, method["result"])
                    w.u16(len(method["params"]))
                    for param in method["params"]:
                        w.string(param["name"])
                        w.u16(sum(bit for key, bit in PARAMFLAG.items() if key in param["attrs"]))
                        self.write_typedesc(w, param["type"])
                w.u16(0)
            else:
                w.u8(TKIND["coclass"])
                w.guid(item["uuid"])
                w.u16(0 if item["noncreatable"] else TYPEFLAG["FCANCREATE"])
                w.u16(0)
                w.u16(0)
                # A coclass of a 64-bit type library holds a pointer's size, 8 bytes, but is
                # aligned on 4, as the type libraries that the system's tools write hold it;
                # interfaces take the pointer's alignment.
                w.u32(8)
                w.u16(4)
                w.u16(0)
                w.string(item["name"])
                w.string(item["help"])
                w.u16(len(item["implemented"]))
                for name, impl_flags in item["implemented"]:
                    w.u32(self.href_of(name))
                    w.u16(impl_flags)
                w.u16(0)
                w.u16(0)
        struct.pack_into("<I", w.out, 12, len(w.out))
        return bytes(w.out)

    def dual_interface(self):
        duals = [item for kind, item in self.types if kind == "interface" and item["dual"]]
        if len(duals) != 1:
            raise IdlError("the library must hold exactly one dual interface")
        return duals[0]

    @staticmethod
    def cpp_type(t):
        if t["base"] == "SAFEARRAY":
            base = "SAFEARRAY*"
        elif t["base"] in BASE_TYPES:
            base = BASE_TYPES[t["base"]][1]
        else:
            base = t["base"]
        return base + "*" * t["pointers"]

    def argument_type(self, t):
        """VARTYPE of an argument as IDispatch passes it: by value, or VT_BYREF plus the pointee."""
        byref = t["pointers"] > 0
        if t["pointers"] > 1:
            raise IdlError("pointers to pointers cannot be passed through IDispatch")
        if t["base"] == "SAFEARRAY":
            vt = f"VT_ARRAY | VT_{VT_NAME[t['element']]}"
        elif t["base"] in self.structs:
            vt = "VT_RECORD"
        else:
            vt = f"VT_{BASE_TYPES[t['base']][0]}"
        return ("VT_BYREF | " + vt) if byref else vt

    def invoke_table(self):
        interface = self.dual_interface()
        lines = [f"// Generated by kividl from the interface definition: one row per method of {interface['name']},",
                 "// in DISPID order: DISPID, name, argument types as IDispatch passes them, index of the",
                 "// [out, retval] parameter (-1 for none) and the call through the table of functions.",
                 "// Included inside the initializer of the method table."]
        for method in interface["methods"]:
            params = method["params"]
            retval = next((i for i, p in enumerate(params) if "retval" in p["attrs"]), -1)
            if retval not in (-1, len(params) - 1):
                raise IdlError(f"{method['name']}: the retval parameter must be the last")
            types = ", ".join(self.argument_type(p["type"]) for p in params) or "VT_EMPTY"
            args = []
            for i, p in enumerate(params):
                t = p["type"]
                if t["pointers"]:
                    args.append(f"static_cast<{self.cpp_type(t)}>(a[{i}].out)")
                else:
                    member = BASE_TYPES.get(t["base"], (None,) * 5)[4]
                    if member is None:
                        raise IdlError(f"{method['name']}: {t['base']} cannot be passed by value")
                    args.append(f"a[{i}].value.{member}")
            arglist = ", ".join(args)
            argument_name = " a" if params else ""
            lines.append(f"{{{method['id']}, u\"{method['name']}\", {len(params)}, {{{types}}}, {retval},")
            lines.append(f"    [](IKIVFile* self, KivInvokeArgument*{argument_name}) -> HRESULT "
                         f"{{ return self->{method['name']}({arglist}); }}}},")
        return "\n".join(lines) + "\n"

    def expected_header(self):
        interface = self.dual_interface()
        base_slots = STDOLE[interface["base"]][2]
        out = ["// Generated by kividl from the interface definition: what include/KIVFileLib2.h must match.",
               "#pragma once",
               "#include <KIVFileLib2.h>",
               "",
               "namespace kividl_expected {",
               ""]
        for method in interface["methods"]:
            params = ", ".join(self.cpp_type(p["type"]) for p in method["params"])
            out.append(f"using {method['name']}_t = HRESULT (STDMETHODCALLTYPE {interface['name']}::*)({params});")
        out.append("")
        out.append(f"constexpr int kMethodCount = {len(interface['methods'])};")
        out.append(f"constexpr int kFirstOwnSlot = {base_slots};")
        out.append("")
        out.append("// X(name, dispid, vtable slot)")
        out.append("#define KIVIDL_EXPECTED_METHODS(X) \\")
        rows = [f"    X({m['name']}, {m['id']}, {base_slots + i})" for i, m in enumerate(interface["methods"])]
        out.append(" \\\n".join(rows))
        out.append("")
        for record in self.idl.structs:
            offsets, size, alignment = self.record_layout(record)
            out.append(f"constexpr size_t k{record['name']}Size = {size};")
            out.append(f"constexpr size_t k{record['name']}Alignment = {alignment};")
            out.append(f"// X(field, offset, C++ type) for {record['name']}")
            out.append(f"#define KIVIDL_EXPECTED_FIELDS_{record['name']}(X) \\")
            rows = [f"    X({f['name']}, {offsets[i]}, {self.cpp_type(f['type'])})"
                    for i, f in enumerate(record["fields"])]
            out.append(" \\\n".join(rows))
            out.append("")
        out.append("}  // namespace kividl_expected")
        return "\n".join(out) + "\n"


VT_NAME = {"BSTR": "BSTR", "VARIANT": "VARIANT", "long": "I4", "double": "R8", "VARIANT_BOOL": "BOOL"}


def bytes_source(data):
    lines = ["// Generated by kividl: the type library built from the interface definition.",
             "#include <cstddef>",
             "",
             "extern const unsigned char kKivTypeLibraryBytes[];",
             "extern const size_t kKivTypeLibrarySize;",
             f"alignas(8) const unsigned char kKivTypeLibraryBytes[{len(data)}] = {{"]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{b:02X}" for b in data[i:i + 16]) + ",")
    lines.append("};")
    lines.append(f"const size_t kKivTypeLibrarySize = {len(data)};")
    return "\n".join(lines) + "\n"


def write_file(path, content):
    mode = "wb" if isinstance(content, bytes) else "w"
    with open(path, mode) as f:
        f.write(content)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("idl")
    parser.add_argument("--tlb")
    parser.add_argument("--cpp")
    parser.add_argument("--invoke")
    parser.add_argument("--expected")
    args = parser.parse_args()
    try:
        with open(args.idl, encoding="utf-8") as f:
            compiler = Compiler(Parser(f.read()).parse())
        data = compiler.type_library()
        if args.tlb:
            write_file(args.tlb, data)
        if args.cpp:
            write_file(args.cpp, bytes_source(data))
        if args.invoke:
            write_file(args.invoke, compiler.invoke_table())
        if args.expected:
            write_file(args.expected, compiler.expected_header())
    except (IdlError, KeyError) as error:
        print(f"{args.idl}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
