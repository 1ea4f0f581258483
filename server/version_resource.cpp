// A version resource is a tree of blocks; each block is its length, the length of its value,
// its kind (0 bytes, 1 text), its zero-terminated UTF-16 key, padding to 4 bytes, its value,
// and its children, each again starting at a multiple of 4 bytes.
#include "version_resource.h"

#include <string>

namespace {

struct Block {
    std::u16string key;
    uint16_t type = 1;
    std::vector<uint8_t> value;
    uint16_t valueLength = 0;  // in characters for a text value, in bytes otherwise
    std::vector<Block> children;
};

void PutWord(std::vector<uint8_t>& out, size_t at, uint16_t word)
{
    out[at] = static_cast<uint8_t>(word);
    out[at + 1] = static_cast<uint8_t>(word >> 8);
}

void AppendWord(std::vector<uint8_t>& out, uint16_t word)
{
    out.push_back(static_cast<uint8_t>(word));
    out.push_back(static_cast<uint8_t>(word >> 8));
}

void AppendDword(std::vector<uint8_t>& out, uint32_t dword)
{
    AppendWord(out, static_cast<uint16_t>(dword));
    AppendWord(out, static_cast<uint16_t>(dword >> 16));
}

void Align(std::vector<uint8_t>& out)
{
    while (out.size() % 4 != 0) out.push_back(0);
}

void Emit(std::vector<uint8_t>& out, const Block& block)
{
    Align(out);
    const size_t start = out.size();
    AppendWord(out, 0);
    AppendWord(out, block.valueLength);
    AppendWord(out, block.type);
    for (char16_t c : block.key) AppendWord(out, c);
    AppendWord(out, 0);
    Align(out);
    out.insert(out.end(), block.value.begin(), block.value.end());
    for (const Block& child : block.children) Emit(out, child);
    PutWord(out, start, static_cast<uint16_t>(out.size() - start));
}

Block Text(const std::u16string& key, const std::u16string& text)
{
    Block block;
    block.key = key;
    for (char16_t c : text) AppendWord(block.value, c);
    AppendWord(block.value, 0);
    block.valueLength = static_cast<uint16_t>(text.size() + 1);
    return block;
}

}  // namespace

std::vector<uint8_t> BuildVersionResource()
{
    const uint32_t versionHigh = (2u << 16) | 12u;  // 2.12
    const uint32_t versionLow = 0;                  // .0.0
    Block root;
    root.key = u"VS_VERSION_INFO";
    root.type = 0;
    AppendDword(root.value, 0xFEEF04BD);  // signature of the fixed part
    AppendDword(root.value, 0x00010000);  // its layout version
    AppendDword(root.value, versionHigh);  // file version
    AppendDword(root.value, versionLow);
    AppendDword(root.value, versionHigh);  // product version
    AppendDword(root.value, versionLow);
    AppendDword(root.value, 0x3F);        // flags mask
    AppendDword(root.value, 0);           // flags: a release build
    AppendDword(root.value, 0x00040004);  // 32/64-bit Windows NT
    AppendDword(root.value, 2);           // a DLL
    AppendDword(root.value, 0);           // no subtype
    AppendDword(root.value, 0);           // no date
    AppendDword(root.value, 0);
    root.valueLength = static_cast<uint16_t>(root.value.size());

    Block strings;
    strings.key = u"StringFileInfo";
    Block table;
    table.key = u"040904E4";  // U.S. English, code page 1252
    table.children = {Text(u"CompanyName", u"KIVFileLib2"),
                      Text(u"FileDescription", u"KIV data file library"),
                      Text(u"FileVersion", u"2.12.0"),
                      Text(u"InternalName", u"KIVFileLib2.dll"),
                      Text(u"OriginalFilename", u"KIVFileLib2.dll"),
                      Text(u"ProductName", u"KIVFileLib2"),
                      Text(u"ProductVersion", u"2.12.0")};
    strings.children.push_back(table);

    Block vars;
    vars.key = u"VarFileInfo";
    Block translation;
    translation.key = u"Translation";
    translation.type = 0;
    AppendWord(translation.value, 0x0409);
    AppendWord(translation.value, 1252);
    translation.valueLength = 4;
    vars.children.push_back(translation);

    root.children = {strings, vars};
    std::vector<uint8_t> out;
    Emit(out, root);
    return out;
}
