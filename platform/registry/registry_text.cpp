/// The registry store's text form: a readable, hand-editable file per root that carries any bytes.
#include "platform/registry/registry_text.h"

#include <cstdint>
#include <optional>

#include "platform/registry/registry.h"

namespace regstore {
namespace {

// Turns the key tree of one root into editable text and back. FormatRegistryText walks the tree
// depth first through AppendKey and AppendValue, escaping names and data so that each value stays
// on one line. Parse goes the other way line by line: key lines through DecodeKeyName, other lines
// through ParseValueLine and its LineReader. It carries the current key from line to line, so a
// value belongs to the last key line that read, or to the root before any. The two public parse
// calls differ in whether a bad line ends the reading or is listed. Case folding covers A to Z
// alone, whatever the locale.
char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(std::string& out, unsigned char b) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
}

// Gives -1 for anything that is not a hex digit, so callers can test both digits of a pair before
// they combine them.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// Length of the well-formed UTF-8 sequence starting at s[i] (a byte of 0x80 or
/// above), or 0 when it is malformed or a C1 control character, which are escaped.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    // The cast matters where char is signed: a byte such as 0xE3 would otherwise come out negative
    // and miss every range below.
    const auto at = [&](std::size_t k) -> unsigned { return (unsigned char)s[k]; };
    const unsigned b = at(i);
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        if (b == 0xC2) lo = 0xA0;  // U+0080..U+009F are C1 controls
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;  // no overlong forms
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Checked before any following byte is read. A sequence cut off by the end, such as E3 81 with
    // nothing after it, gives 0 and its bytes are escaped.
    if (i + len > s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return len;
}

/// Appends s, passing well-formed UTF-8 through as it is and handing every other
/// byte to escape(out, byte).
template <class Escape>
void AppendEscaped(std::string& out, std::string_view s, Escape escape) {
    // The step is a whole sequence or one byte. After a malformed byte the scan resumes at the
    // very next one, so in FF C3 A9 the FF is escaped and the good pair C3 A9 still passes
    // through.
    for (std::size_t i = 0; i < s.size();) {
        if ((unsigned char)s[i] >= 0x80) {
            if (std::size_t n = Utf8SequenceLength(s, i)) {
                out.append(s.substr(i, n));
                i += n;
                continue;
            }
        }
        escape(out, (unsigned char)s[i++]);
    }
}

/// Bytes inside double quotes: printable ASCII and well-formed UTF-8 as they are,
/// everything else as a backslash escape.
std::string Quote(std::string_view s) {
    std::string out = "\"";
    AppendEscaped(out, s, [](std::string& out, unsigned char b) {
        switch (b) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Bytes of 0x80 and above get here only when they are not part of an accepted
                // sequence. The escape has exactly two digits, so a digit that follows is not
                // taken into it: byte 01 and then '2' is written \x012 and reads back as those two
                // bytes.
                if (b < 0x20 || b >= 0x7F) {
                    out += "\\x";
                    AppendHex(out, b);
                } else {
                    out += char(b);
                }
        }
    });
    out += '"';
    return out;
}

/// A key name inside a "[path]" line: as it is, but '%', control bytes and
/// malformed UTF-8 written as %HH.
std::string EscapeKeyName(std::string_view s) {
    std::string out;
    AppendEscaped(out, s, [](std::string& out, unsigned char b) {
        // '%' is escaped because DecodeKeyName takes each one as the start of an escape. A ']' can
        // stay as it is, since the parser looks for the closing bracket only at the end of the
        // line.
        if (b < 0x20 || b >= 0x7F || b == '%') {
            out += '%';
            AppendHex(out, b);
        } else {
            out += char(b);
        }
    });
    return out;
}

void AppendHexBytes(std::string& out, std::string_view data) {
    // The space goes before each byte, so empty data adds nothing and the line ends with the kind,
    // as in "binary".
    for (char c : data) {
        out += ' ';
        AppendHex(out, (unsigned char)c);
    }
}

void AppendValue(std::string& out, const RegValue& v) {
    out += v.name.empty() ? std::string("@") : Quote(v.name);
    out += " = ";
    // The sz form drops the last NUL and ParseValueLine puts one back, so it fits only data that
    // ends in NUL. "abc" without one is written as "type 1 61 62 63", which keeps its exact
    // length. NULs further in are kept as \x00.
    if (v.type == REG_SZ && !v.data.empty() && v.data.back() == '\0') {
        out += "sz ";
        out += Quote(std::string_view(v.data).substr(0, v.data.size() - 1));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        std::uint32_t n = 0;
        // Data is taken lowest byte first, whatever the machine's own byte order: EF BE AD DE
        // gives 0xDEADBEEF, written as 3735928559.
        for (int k = 3; k >= 0; --k) n = (n << 8) | (unsigned char)v.data[std::size_t(k)];
        out += "dword " + std::to_string(n);
    } else if (v.type == REG_BINARY) {
        out += "binary";
        AppendHexBytes(out, v.data);
    } else {
        // Also takes a REG_SZ without its NUL and a REG_DWORD that is not four bytes long. Type
        // and bytes both survive: 01 02 set as REG_DWORD becomes "type 4 01 02".
        out += "type " + std::to_string(v.type);
        AppendHexBytes(out, v.data);
    }
    out += '\n';
}

void AppendKey(std::string& out, const RegNode& node, const std::string& path) {
    // The path comes in already escaped. The line is written even for a key with no values, or an
    // empty key would be lost at the next read.
    out += "\n[" + path + "]\n";
    // Values must come before the subkeys, because a value line belongs to the key line last seen
    // above it.
    for (const auto& v : node.values) AppendValue(out, v);
    for (const auto& [name, child] : node.subkeys)
        AppendKey(out, *child, path + '\\' + EscapeKeyName(name));
}

/// Reads the parts of one value line from left to right.
class LineReader {
public:
    explicit LineReader(std::string_view s) : s_(s) {}

    bool atEnd() const { return pos_ >= s_.size(); }
    // NUL stands for the end, so take and the escape switch in quoted need no end test of their
    // own.
    char peek() const { return atEnd() ? '\0' : s_[pos_]; }
    void skipSpace() {
        while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    bool take(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    // Stops only at a blank or the end, and is empty at the end. A kind must therefore be followed
    // by a space: sz"a" is one token and no known kind.
    std::string_view token() {
        const std::size_t start = pos_;
        while (!atEnd() && s_[pos_] != ' ' && s_[pos_] != '\t') ++pos_;
        return s_.substr(start, pos_ - start);
    }

    /// A double-quoted text with the escapes Quote writes.
    bool quoted(std::string& out, std::string& why) {
        if (!take('"')) {
            why = "expected a quoted text";
            return false;
        }
        while (!atEnd()) {
            const char c = s_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            // After a backslash that ends the line, e is NUL and falls to the default case. pos_
            // is then one past the end, which atEnd allows for by testing with >=.
            const char e = peek();
            ++pos_;
            switch (e) {
                case '\\':
                    out += '\\';
                    break;
                case '"':
                    out += '"';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'x': {
                    const int hi = HexValue(peek());
                    // Both digits are looked at before pos_ moves. In "\x4" the second one is the
                    // closing quote, so the text is refused instead of running on past its end.
                    const int lo = pos_ + 1 < s_.size() ? HexValue(s_[pos_ + 1]) : -1;
                    if (hi < 0 || lo < 0) {
                        why = "\\x must be followed by two hex digits";
                        return false;
                    }
                    out += char(hi * 16 + lo);
                    pos_ += 2;
                    break;
                }
                default:
                    why = "unknown escape in quoted text";
                    return false;
            }
        }
        why = "quoted text is not closed";
        return false;
    }

    /// A 32-bit number, decimal or 0x hex.
    bool number(std::uint32_t& out) {
        std::string_view t = token();
        int base = 10;
        // A bare "0x" has no digits to strip the prefix from, so it stays decimal and fails at the
        // 'x'.
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            base = 16;
            t.remove_prefix(2);
        }
        if (t.empty()) return false;
        std::uint64_t n = 0;
        for (char c : t) {
            const int d = HexValue(c);
            if (d < 0 || d >= base) return false;
            n = n * unsigned(base) + unsigned(d);
            // Tested after every digit, so n stays far below the 64-bit limit however long the
            // token is. 4294967296 fails at its last digit.
            if (n > 0xFFFFFFFFu) return false;
        }
        out = std::uint32_t(n);
        return true;
    }

    /// Hex bytes to the end of the line, in space-separated groups of whole bytes.
    bool hexBytes(std::string& out) {
        for (skipSpace(); !atEnd(); skipSpace()) {
            const std::string_view t = token();
            // A group may hold several bytes, so "0aff" reads like "0a ff". An odd digit is
            // refused, as it could belong to either neighbour.
            if (t.size() % 2 != 0) return false;
            for (std::size_t k = 0; k < t.size(); k += 2) {
                const int hi = HexValue(t[k]), lo = HexValue(t[k + 1]);
                if (hi < 0 || lo < 0) return false;
                out += char(hi * 16 + lo);
            }
        }
        return true;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

// Undoes EscapeKeyName for one name of a path that has already been split at its backslashes. A
// '%' typed by hand has to be written %25, since a bare one without two hex digits fails.
bool DecodeKeyName(std::string_view s, std::string& out) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        const int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
        const int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        out += char(hi * 16 + lo);
        i += 2;
    }
    // These rules are applied to the decoded bytes, so %5c cannot bring a separator into a name
    // and the length limit counts real bytes. The view is given its length of 2 because its second
    // character is a NUL.
    return !out.empty() && out.size() <= kMaxKeyNameBytes &&
           out.find_first_of(std::string_view("\\\0", 2)) == std::string::npos;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Dropping '\r' here makes CR LF files read like LF ones. No data is lost by it, as a carriage
    // return in a name or value is written as an escape.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

/// Parses one value line into v; returns an empty text or the reason it failed.
std::string ParseValueLine(std::string_view line, RegValue& v) {
    LineReader r(line);
    std::string why;
    // After '@' the name stays empty, which is the default value. A quoted empty name means the
    // same.
    if (!r.take('@')) {
        if (r.peek() != '"')
            return "expected a key in [brackets] or a value name ('@' or a quoted name)";
        if (!r.quoted(v.name, why)) return why;
        // \x00 can spell a NUL in quoted text, but the calls take value names as NUL-terminated
        // strings and could not ask for such a value.
        if (v.name.find('\0') != std::string::npos) return "a value name cannot hold a NUL byte";
        if (v.name.size() > kMaxValueNameBytes) return "value name is too long";
    }
    r.skipSpace();
    if (!r.take('=')) return "expected '=' after the value name";
    r.skipSpace();
    const std::string_view kind = r.token();
    r.skipSpace();
    if (kind == "sz") {
        v.type = REG_SZ;
        if (!r.quoted(v.data, why)) return why;
        // Restores the terminator that AppendValue left out, so sz "" becomes one NUL byte and not
        // empty data.
        v.data += '\0';
    } else if (kind == "dword") {
        std::uint32_t n;
        if (!r.number(n)) return "dword needs a number from 0 to 4294967295";
        v.type = REG_DWORD;
        // Lowest byte first, the reverse of the loop in AppendValue: 10 becomes 0A 00 00 00.
        for (int k = 0; k < 4; ++k) v.data += char((n >> (8 * k)) & 0xFF);
    } else if (kind == "binary") {
        v.type = REG_BINARY;
        if (!r.hexBytes(v.data)) return "binary needs hex bytes";
    } else if (kind == "type") {
        // Any number is accepted, also those of the named kinds: "type 4 0a 00 00 00" gives the
        // same value as "dword 10".
        if (!r.number(v.type)) return "type needs a number";
        if (!r.hexBytes(v.data)) return "type needs hex bytes after its number";
    } else {
        return "unknown kind of value (sz, dword, binary or type)";
    }
    r.skipSpace();
    // A comment cannot follow a value on its line: sz "b" # note is refused here.
    if (!r.atEnd()) return "unexpected text after the value";
    return {};
}

}  // namespace

bool NameLess::operator()(std::string_view a, std::string_view b) const {
    // Bytes compare as unsigned after folding, so names outside ASCII sort after ASCII ones, and a
    // name sorts before any longer one it begins: "beta" before "Beta2". Two names where neither
    // is less are exactly those SameName calls equal, so the subkey map and the value search agree
    // on what a duplicate is.
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = (unsigned char)FoldCase(a[i]), y = (unsigned char)FoldCase(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// The children are held by unique_ptr, so a node has no plain copy. This one goes down the whole
// tree, and changes to the copy do not reach the original.
RegNode RegNode::clone() const {
    RegNode copy;
    copy.values = values;
    for (const auto& [name, child] : subkeys)
        copy.subkeys.emplace(name, std::make_unique<RegNode>(child->clone()));
    return copy;
}

// Searches in the order of setting. The pointer goes into the vector, so adding or erasing a value
// can make it invalid.
RegValue* RegNode::findValue(std::string_view name) {
    for (auto& v : values)
        if (SameName(v.name, name)) return &v;
    return nullptr;
}

RegNode* RegNode::findSubkey(std::string_view name) {
    // The map's comparison is transparent, so the lookup needs no temporary string.
    const auto it = subkeys.find(name);
    return it == subkeys.end() ? nullptr : it->second.get();
}

std::string FormatRegistryText(const RegNode& root, std::string_view rootName) {
    std::string out;
    out += "# ";
    out += rootName;
    out +=
        ": Kinetape registry store, rewritten whole on every change.\n"
        "# [key\\path] opens a key; its values follow as @ (the default value) or \"name\",\n"
        "# then = sz \"text\" | dword 123 | binary 0a ff | type 7 0a ff (any type, as bytes).\n"
        "# In quoted text \\\\ \\\" \\n \\r \\t \\xHH stand for bytes; in key names %HH does.\n";
    if (!root.values.empty()) out += '\n';
    // The root's own values stand before the first key line, where Parse still has the root as its
    // current key.
    for (const auto& v : root.values) AppendValue(out, v);
    for (const auto& [name, child] : root.subkeys) AppendKey(out, *child, EscapeKeyName(name));
    return out;
}

namespace {

/// Reads the text into root. Strict (damaged null): stops at the first line that does not
/// read and gives it. Otherwise every line that reads is kept and the others are listed in
/// *damaged: a value twice in a key (the first is kept), and after a key line that does not
/// read, the lines up to the next key line (their key is not known).
std::optional<ParseError> Parse(std::string_view text, RegNode& root,
                                std::vector<ParseError>* damaged) {
    // Left in place, the mark would hide the '#' or '[' that begins the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    RegNode* current = &root;
    bool lostKey = false;  // the lines go to a key whose line did not read
    int lineNo = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = Trim(text.substr(start, end - start));
        // Steps over the line end. A last line without "\n" is still read, after which start is
        // beyond the text and the loop ends.
        start = end + 1;
        // Counts blank and comment lines too, so a reported number matches what an editor shows.
        ++lineNo;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;

        std::string why;
        if (line[0] == '[') {
            // The whole path is read before any key is made, so a bad one adds nothing.
            std::vector<std::string> names;
            if (line.back() != ']') why = "a key line must end in ']'";
            // For a lone '[' the length wraps round and substr trims it to an empty view; why is
            // already set by then.
            std::string_view path = line.substr(1, line.size() - 2);
            // An empty path, as in "[]", leaves names empty, which selects the root itself.
            while (why.empty() && !path.empty()) {
                const std::size_t sep = path.find('\\');
                std::string name;
                if (!DecodeKeyName(path.substr(0, sep), name))
                    why = "bad key name in the path (empty, too long, or a bad %HH)";
                else if (names.size() + 1 > kMaxKeyDepth)
                    why = "keys are nested too deeply";
                names.push_back(std::move(name));
                if (sep == std::string_view::npos) break;
                path.remove_prefix(sep + 1);
                if (why.empty() && path.empty()) why = "a key path cannot end in '\\'";
            }
            if (why.empty()) {
                current = &root;
                for (const std::string& name : names) {
                    // A key met again, in whatever case, is the same key with its first spelling
                    // kept. A second section for it adds to its values.
                    auto& child = current->subkeys[name];
                    if (!child) child = std::make_unique<RegNode>();
                    current = child.get();
                }
                lostKey = false;
                continue;
            }
            lostKey = true;
        } else if (lostKey) {
            why = "a value of a key whose line is damaged";
        } else {
            RegValue v;
            why = ParseValueLine(line, v);
            // The match ignores case, so "Count" after "count" is a repeat, even when it stands in
            // a later section for the same key.
            if (why.empty() && current->findValue(v.name))
                why = "the value appears twice in this key";
            if (why.empty()) {
                current->values.push_back(std::move(v));
                continue;
            }
        }
        if (!damaged) return ParseError{lineNo, std::move(why)};
        damaged->push_back({lineNo, std::move(why)});
    }
    return std::nullopt;
}

}  // namespace

bool ParseRegistryText(std::string_view text, RegNode& root, ParseError& error) {
    // On failure root holds what was read before the bad line, so it is not to be taken for the
    // whole store.
    if (auto failed = Parse(text, root, nullptr)) {
        error = std::move(*failed);
        return false;
    }
    return true;
}

std::vector<ParseError> ParseRegistryTextKeeping(std::string_view text, RegNode& root) {
    std::vector<ParseError> damaged;
    (void)Parse(text, root, &damaged);
    return damaged;
}

}  // namespace regstore
