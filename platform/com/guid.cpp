/// Braced text form of GUIDs: parsing and printing.
#include "platform/com/guid.h"

#include <cstdio>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// Reads `digits` hex digits at `pos`; false when any is not a hex digit.
bool ReadHex(std::string_view s, std::size_t pos, int digits, unsigned long long& out) {
    out = 0;
    for (int i = 0; i < digits; ++i) {
        int d = HexDigit(s[pos + i]);
        if (d < 0) return false;
        out = out * 16 + unsigned(d);
    }
    return true;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view s) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' ||
        s[19] != '-' || s[24] != '-')
        return std::nullopt;
    GUID g{};
    unsigned long long v = 0;
    if (!ReadHex(s, 1, 8, v)) return std::nullopt;
    g.Data1 = DWORD(v);
    if (!ReadHex(s, 10, 4, v)) return std::nullopt;
    g.Data2 = WORD(v);
    if (!ReadHex(s, 15, 4, v)) return std::nullopt;
    g.Data3 = WORD(v);
    // Data4: two bytes before the last dash, six after it.
    static constexpr std::size_t kData4At[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(s, kData4At[i], 2, v)) return std::nullopt;
        g.Data4[i] = BYTE(v);
    }
    return g;
}

std::string FormatGuid(const GUID& g) {
    char buf[39];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}
