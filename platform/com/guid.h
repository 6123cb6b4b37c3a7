/// GUIDs: class, interface and type library identities, with the braced text form.
#pragma once

#include <compare>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];

    friend bool operator==(const GUID& a, const GUID& b) {
        return std::memcmp(&a, &b, sizeof(GUID)) == 0;
    }
    friend bool operator<(const GUID& a, const GUID& b) {
        return std::memcmp(&a, &b, sizeof(GUID)) < 0;
    }
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

/// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits of either case).
PLATFORM_API std::optional<GUID> ParseGuid(std::string_view braced);
/// Prints the braced form with upper-case hex digits.
PLATFORM_API std::string FormatGuid(const GUID& guid);

/// A GUID from its braced text at compile time: KT_GUID("{...}") in constant tables.
constexpr GUID MakeGuid(const char (&s)[39]) {
    auto hex = [](char c) -> unsigned {
        return c >= '0' && c <= '9'   ? unsigned(c - '0')
               : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                                      : unsigned(c - 'A' + 10);
    };
    auto field = [&](int pos, int digits) {
        unsigned long long v = 0;
        for (int i = 0; i < digits; ++i) v = v * 16 + hex(s[pos + i]);
        return v;
    };
    GUID g{};
    g.Data1 = DWORD(field(1, 8));
    g.Data2 = WORD(field(10, 4));
    g.Data3 = WORD(field(15, 4));
    g.Data4[0] = BYTE(field(20, 2));
    g.Data4[1] = BYTE(field(22, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = BYTE(field(25 + 2 * i, 2));
    return g;
}
