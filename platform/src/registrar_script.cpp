// The registrar: a script is parsed whole first, so that a script with a syntax error
// changes nothing, and then applied key by key.
#include <windows.h>

#include <kiv_registrar.h>

#include <memory>
#include <string>
#include <vector>

#include "opened_key.h"
#include "registry_store.h"
#include "utf_conversion.h"

namespace {

// Runs a registration script against the registry, to add its entries or to take them out. The
// parser reads tokens, puts replacements into them and builds a tree of nodes under each root key;
// Register or Unregister then walks that tree depth first. KivRegistrarRunResource only fetches
// and decodes a script and hands it to KivRegistrarRunScript, which parses before it takes the
// exclusive hold on the registry, and gives the hold up on every way out. A walk stops at its
// first failure, and what it has changed by then stays changed.
enum class Flag { None, NoRemove, ForceRemove, Delete };

// One entry of a body: a key, or a named value of the key around it. For a key, data means its
// default value, and only a key has a flag or children.
struct Node {
    bool isValue = false;  // a "val" entry
    Flag flag = Flag::None;
    std::u16string name;
    bool hasData = false;
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
    std::vector<Node> children;
};

struct Root {
    // One of the predefined keys, which are not opened here and so are not closed either.
    HKEY key = nullptr;
    std::vector<Node> children;
};

// Text is a quoted token and Word an unquoted one. The difference matters to the parser: 'val' or
// 'Delete' in quotes is a plain key name, without quotes a keyword.
struct Token {
    enum Kind { Word, Text, Open, Close, Equals, End } kind = End;
    std::u16string text;
};

// Compares without regard to the case of A to Z only; other characters must be equal, and so must
// the lengths.
bool SameWord(const std::u16string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i) {
        char16_t x = a[i];
        char16_t y = static_cast<char16_t>(b[i]);
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return i == a.size() && b[i] == 0;
}

// A recursive descent parser with a single position, m_pos, in the script. It keeps a reference to
// the script and a pointer to the replacements, so both must outlive it. After a failure the roots
// already read remain in the caller's vector and must not be applied.
class Parser {
public:
    Parser(const std::u16string& script, const KivRegistrarReplacement* replacements, ULONG count)
        : m_script(script), m_replacements(replacements), m_count(count)
    {
    }

    bool Parse(std::vector<Root>& roots)
    {
        while (true) {
            Token token;
            if (!Next(token)) return false;
            // The end is accepted only here, between roots, so an empty script is valid and does
            // nothing, while a script that ends inside a body fails.
            if (token.kind == Token::End) return true;
            if (token.kind != Token::Word) return false;
            Root root;
            if (SameWord(token.text, "HKCR") || SameWord(token.text, "HKEY_CLASSES_ROOT")) root.key = HKEY_CLASSES_ROOT;
            else if (SameWord(token.text, "HKCU") || SameWord(token.text, "HKEY_CURRENT_USER")) root.key = HKEY_CURRENT_USER;
            else if (SameWord(token.text, "HKLM") || SameWord(token.text, "HKEY_LOCAL_MACHINE")) root.key = HKEY_LOCAL_MACHINE;
            else return false;
            if (!Next(token) || token.kind != Token::Open) return false;
            if (!ParseBody(root.children, 1)) return false;
            roots.push_back(std::move(root));
        }
    }

private:
    // Keys nest at most this deep; the registry itself allows no more.
    static constexpr int kMaxDepth = 512;

    bool ParseBody(std::vector<Node>& nodes, int depth)
    {
        // A root's body has depth 1, so the 513th body within a body is refused. This also bounds
        // the recursion of Register and Unregister, which descend the same tree.
        if (depth > kMaxDepth) return false;
        while (true) {
            Token token;
            if (!Next(token)) return false;
            if (token.kind == Token::Close) return true;
            if (token.kind != Token::Word && token.kind != Token::Text) return false;
            Node node;
            if (token.kind == Token::Word && SameWord(token.text, "val")) {
                node.isValue = true;
                if (!Next(token) || (token.kind != Token::Word && token.kind != Token::Text)) return false;
                // A value's name may be empty, which means the default value, and may hold a
                // backslash; a key's name may do neither.
                node.name = token.text;
                if (!Next(token) || token.kind != Token::Equals) return false;
                if (!ParseData(node)) return false;
                nodes.push_back(std::move(node));
                continue;
            }
            if (token.kind == Token::Word) {
                if (SameWord(token.text, "NoRemove")) node.flag = Flag::NoRemove;
                else if (SameWord(token.text, "ForceRemove")) node.flag = Flag::ForceRemove;
                else if (SameWord(token.text, "Delete")) node.flag = Flag::Delete;
                // The flag word has been used up, so the token that follows becomes the key's
                // name.
                if (node.flag != Flag::None && (!Next(token) || (token.kind != Token::Word && token.kind != Token::Text)))
                    return false;
            }
            // Tested after the replacements are in, so a replacement cannot turn one key into a
            // path of several or into no name at all.
            if (token.text.empty() || token.text.find(u'\\') != std::u16string::npos) return false;
            node.name = token.text;
            // What follows a name is optional, so one token is read ahead. If it is neither an
            // equals sign nor an open brace, it belongs to the next entry or closes this body, and
            // the position goes back to let the loop read it again.
            const size_t mark = m_pos;
            if (!Next(token)) return false;
            if (token.kind == Token::Equals) {
                if (!ParseData(node)) return false;
                const size_t afterData = m_pos;
                if (!Next(token)) return false;
                // The same step back after a default value: in "A = s 'x' B" the B is read again
                // as the next key, while an open brace stays consumed and starts the children.
                if (token.kind != Token::Open) m_pos = afterData;
            } else if (token.kind != Token::Open) {
                m_pos = mark;
            }
            if (token.kind == Token::Open && !ParseBody(node.children, depth + 1)) return false;
            nodes.push_back(std::move(node));
        }
    }

    bool ParseData(Node& node)
    {
        Token type, data;
        if (!Next(type) || type.kind != Token::Word) return false;
        if (!Next(data) || (data.kind != Token::Word && data.kind != Token::Text)) return false;
        node.hasData = true;
        if (SameWord(type.text, "s") || SameWord(type.text, "e")) {
            node.type = SameWord(type.text, "s") ? REG_SZ : REG_EXPAND_SZ;
            // Registry text is stored as UTF-16 with the low byte first and its terminator
            // included: "A" becomes 41 00 00 00, and an empty text two zero bytes.
            for (char16_t c : data.text) {
                node.data.push_back(static_cast<BYTE>(c & 0xFF));
                node.data.push_back(static_cast<BYTE>(c >> 8));
            }
            node.data.push_back(0);
            node.data.push_back(0);
            return true;
        }
        if (SameWord(type.text, "d")) {
            const std::u16string& t = data.text;
            unsigned long long n = 0;
            // The prefix counts only with a digit after it; "0x" alone is read as decimal and
            // fails at the x.
            const bool hex = t.size() > 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X');
            size_t i = hex ? 2 : 0;
            if (i >= t.size()) return false;
            for (; i < t.size(); ++i) {
                int digit = -1;
                const char16_t c = t[i];
                if (c >= u'0' && c <= u'9') digit = c - u'0';
                else if (hex && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
                else if (hex && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
                if (digit < 0) return false;
                n = n * (hex ? 16 : 10) + static_cast<unsigned>(digit);
                // Checked after each digit, so n cannot overflow its 64 bits however long the
                // text: 4294967295 passes and 4294967296 is refused.
                if (n > 0xFFFFFFFFull) return false;
            }
            node.type = REG_DWORD;
            // Low byte first: "0x1F" gives 1 * 16 + 15 = 31, stored as 1F 00 00 00.
            node.data = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
                         static_cast<BYTE>(n >> 24)};
            return true;
        }
        if (SameWord(type.text, "b")) {
            // Two digits make a byte, so "0AFF" gives 0A FF and an odd count is refused. An empty
            // text is a binary value of no bytes.
            if (data.text.size() % 2 != 0) return false;
            node.type = REG_BINARY;
            for (size_t i = 0; i < data.text.size(); i += 2) {
                int byte = 0;
                for (size_t k = 0; k < 2; ++k) {
                    const char16_t c = data.text[i + k];
                    int digit = -1;
                    if (c >= u'0' && c <= u'9') digit = c - u'0';
                    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
                    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
                    if (digit < 0) return false;
                    byte = byte * 16 + digit;
                }
                node.data.push_back(static_cast<BYTE>(byte));
            }
            return true;
        }
        return false;
    }

    static bool Space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

    // Reads one token and moves past it. False means an unclosed quote or a bad replacement; the
    // end of the script is a success with the kind End.
    bool Next(Token& token)
    {
        while (m_pos < m_script.size() && Space(m_script[m_pos])) ++m_pos;
        token.text.clear();
        if (m_pos >= m_script.size()) {
            token.kind = Token::End;
            return true;
        }
        const char16_t c = m_script[m_pos];
        std::u16string raw;
        if (c == u'\'') {
            token.kind = Token::Text;
            ++m_pos;
            while (true) {
                if (m_pos >= m_script.size()) return false;  // a text without its closing quote
                if (m_script[m_pos] == u'\'') {
                    // A doubled quote stands for one quote: 'it''s' gives it's. Both are skipped
                    // at once, or the second would be taken as the closing one.
                    if (m_pos + 1 < m_script.size() && m_script[m_pos + 1] == u'\'') {
                        raw += u'\'';
                        m_pos += 2;
                        continue;
                    }
                    ++m_pos;
                    break;
                }
                raw += m_script[m_pos++];
            }
        } else {
            // Words end at white space only, so "{1749F7FC-...}" is one word; a brace or an
            // equals sign standing alone is punctuation.
            token.kind = Token::Word;
            while (m_pos < m_script.size()) {
                const char16_t w = m_script[m_pos];
                if (Space(w) || w == u'\'') break;
                raw += w;
                ++m_pos;
            }
            // Decided on the raw text, before replacements, so a replacement whose value is a
            // brace remains part of a name or of data and cannot change the script's structure.
            if (raw == u"{" || raw == u"}" || raw == u"=") {
                token.kind = raw == u"{" ? Token::Open : raw == u"}" ? Token::Close : Token::Equals;
                return true;
            }
        }
        return Replace(raw, token.text);
    }

    // Puts the replacements into a word or text; false for an unknown or unclosed "%NAME%".
    bool Replace(const std::u16string& raw, std::u16string& out) const
    {
        out.clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'%') {
                out += raw[i];
                continue;
            }
            const size_t close = raw.find(u'%', i + 1);
            if (close == std::u16string::npos) return false;
            const std::u16string name = raw.substr(i + 1, close - i - 1);
            // Goes on behind the closing sign, so a value that itself holds percent signs is not
            // searched again. Two signs in a row enclose an empty name and give one: "50%%"
            // becomes "50%".
            i = close;
            if (name.empty()) {
                out += u'%';
                continue;
            }
            bool found = false;
            for (ULONG k = 0; k < m_count && !found; ++k) {
                if (m_replacements[k].name == nullptr) continue;
                const std::u16string_view candidate(m_replacements[k].name);
                if (candidate.size() != name.size()) continue;
                bool same = true;
                for (size_t j = 0; j < name.size() && same; ++j) {
                    char16_t a = name[j], b = candidate[j];
                    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
                    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
                    same = a == b;
                }
                if (!same) continue;
                // The first entry with a matching name wins. A null value counts as empty text,
                // while a name without an entry fails the whole script.
                const LPCOLESTR value = m_replacements[k].value;
                out.append(value != nullptr ? value : u"");
                found = true;
            }
            if (!found) return false;
        }
        return true;
    }

    const std::u16string& m_script;
    const KivRegistrarReplacement* m_replacements;
    ULONG m_count;
    size_t m_pos = 0;
};

HRESULT FromStatus(LONG status)
{
    // A Win32 code becomes a failure HRESULT: 5 gives 0x80070005.
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
}

// A deletion of something already gone is no failure.
LONG IgnoreMissing(LONG status)
{
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LONG SetValue(HKEY key, const std::u16string& name, const Node& node)
{
    return RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, node.type, node.data.data(),
                          static_cast<DWORD>(node.data.size()));
}

// Applies the nodes in script order. A key that already exists is opened and added to, unless a
// flag has it deleted first.
LONG Register(HKEY parent, const std::vector<Node>& nodes)
{
    for (const Node& node : nodes) {
        LONG status = ERROR_SUCCESS;
        if (node.isValue) {
            status = SetValue(parent, node.name, node);
            if (status != ERROR_SUCCESS) return status;
            continue;
        }
        if (node.flag == Flag::Delete || node.flag == Flag::ForceRemove) {
            status = IgnoreMissing(RegDeleteTreeW(parent, node.name.c_str()));
            if (status != ERROR_SUCCESS) return status;
            // Delete ends here, while ForceRemove goes on to create the key afresh, without its
            // old values and subkeys.
            if (node.flag == Flag::Delete) continue;
        }
        OpenedKey key;
        status = RegCreateKeyExW(parent, node.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &key.handle, nullptr);
        if (status != ERROR_SUCCESS) return status;
        if (node.hasData) status = SetValue(key.handle, std::u16string(), node);
        // Children come after the key's own default value and only if that was written.
        if (status == ERROR_SUCCESS) status = Register(key.handle, node.children);
        key.Close();
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

// Undoes the nodes from the innermost outward, since a key can go only once its children have.
// Entries that are already missing are passed over, so a second run succeeds as well.
LONG Unregister(HKEY parent, const std::vector<Node>& nodes)
{
    for (const Node& node : nodes) {
        LONG status = ERROR_SUCCESS;
        if (node.isValue) {
            status = IgnoreMissing(RegDeleteValueW(parent, node.name.c_str()));
            if (status != ERROR_SUCCESS) return status;
            continue;
        }
        if (node.flag == Flag::Delete || node.flag == Flag::ForceRemove) {
            status = IgnoreMissing(RegDeleteTreeW(parent, node.name.c_str()));
            if (status != ERROR_SUCCESS) return status;
            // The whole tree is gone, so the children need no visit of their own.
            continue;
        }
        OpenedKey key;
        status = RegOpenKeyExW(parent, node.name.c_str(), 0, KEY_ALL_ACCESS, &key.handle);
        if (status == ERROR_FILE_NOT_FOUND) continue;
        if (status != ERROR_SUCCESS) return status;
        status = Unregister(key.handle, node.children);
        // Counted after the children are removed: what is left was put there by something other
        // than this script, or is kept by a NoRemove further down, and the key then stays.
        DWORD subkeys = 0;
        if (status == ERROR_SUCCESS)
            status = RegQueryInfoKeyW(key.handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
        // Closed before the deletion below, so that this walk does not hold open the key it
        // deletes.
        key.Close();
        if (status != ERROR_SUCCESS) return status;
        if (node.flag == Flag::NoRemove || subkeys != 0) continue;
        status = IgnoreMissing(RegDeleteKeyW(parent, node.name.c_str()));
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

}  // namespace

EXTERN_C HRESULT KivRegistrarRunScript(LPCOLESTR script, BOOL doRegister, const KivRegistrarReplacement* replacements,
                                       ULONG replacementCount)
{
    // A null array is allowed only together with a count of zero.
    if (script == nullptr || (replacements == nullptr && replacementCount != 0)) return E_INVALIDARG;
    const std::u16string text(script);
    std::vector<Root> roots;
    try {
        Parser parser(text, replacements, replacementCount);
        if (!parser.Parse(roots)) return DISP_E_EXCEPTION;
        // A script runs as one: two processes registering at once do not interleave its
        // deletions and creations.
        LONG status = kivreg::BeginExclusive();
        if (status != ERROR_SUCCESS) return FromStatus(status);
        // Declared after the test above, so the hold is released only if it was obtained. The
        // destructor also runs when a walk throws because memory ran out.
        struct EndAtExit {
            ~EndAtExit() { kivreg::EndExclusive(); }
        } endAtExit;
        for (size_t i = 0; status == ERROR_SUCCESS && i < roots.size(); ++i)
            status = doRegister ? Register(roots[i].key, roots[i].children) : Unregister(roots[i].key, roots[i].children);
        if (status != ERROR_SUCCESS) return FromStatus(status);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Lets a caller put several calls under the same hold a script takes. Each success is to be
// matched by one KivRegistrarEndExclusive; after a failure there is nothing to end.
EXTERN_C HRESULT KivRegistrarBeginExclusive(void)
{
    return FromStatus(kivreg::BeginExclusive());
}

EXTERN_C void KivRegistrarEndExclusive(void)
{
    kivreg::EndExclusive();
}

EXTERN_C HRESULT KivRegistrarRunResource(HMODULE module, LPCWSTR type, UINT id, BOOL doRegister,
                                         const KivRegistrarReplacement* replacements, ULONG replacementCount)
{
    // A resource id has 16 bits; without this test 0x10001 would be cut to 1 and name another
    // resource.
    if (id > 0xFFFF) return E_INVALIDARG;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) {
        const DWORD error = GetLastError();
        // HRESULT_FROM_WIN32 turns 0 into S_OK, so a missing error code gets a substitute, or the
        // failure would be reported as success.
        return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    const DWORD size = SizeofResource(module, found);
    if (bytes == nullptr) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    try {
        // Resource data need not end in a zero, so its length comes from the resource's size.
        std::string utf8(bytes, size);
        // A byte order mark is not white space to the parser: left in, it would stick to the first
        // root's name and make it unknown.
        if (utf8.compare(0, 3, "\xEF\xBB\xBF") == 0) utf8.erase(0, 3);
        const std::u16string script = kivutf::ToUtf16(utf8);
        return KivRegistrarRunScript(script.c_str(), doRegister, replacements, replacementCount);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
