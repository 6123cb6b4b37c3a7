/// GetRegValue, SetRegValue and CreateRegKey on the registry store.
#include "app/services/registry_values.h"

#include <cstring>
#include <vector>

namespace kt::services {

// Reads and writes single values under a registry root and creates keys; whenever a call opens a
// key it closes the handle before returning, so no state is kept between calls. Writing falls back
// on creating the key when the first open fails. Reading creates nothing and turns a failed open
// or query into a result whose found is false.
RegValue GetRegValue(HKEY root, const std::string& path, const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE | STANDARD_RIGHTS_READ, &key) !=
        ERROR_SUCCESS)
        return {};
    std::vector<BYTE> data(kMaxRegValueBytes);
    DWORD size = kMaxRegValueBytes;
    DWORD type = REG_NONE;
    const LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return {};
    RegValue value{true, {}};
    if (type == REG_SZ) {
        const auto* text = reinterpret_cast<const char*>(data.data());
        // The stored bytes need not end in a NUL, so size bounds the scan: "ab" and a NUL with
        // size 3, or "ab" alone with size 2, both give "ab".
        value.text.assign(text, strnlen(text, size));
    } else if (type == REG_DWORD && size == 4) {
        // Lowest byte first: 2C 01 00 00 gives 0x012C, so the text is "300".
        const DWORD number =
            DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
        value.text = std::to_string(number);
    }
    return value;
}

void SetRegValue(HKEY root, const std::string& path, const std::string& name,
                 const std::string& text) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        CreateRegKey(root, path);
        // CreateRegKey reports nothing, so this second open is what tells whether the key now
        // exists.
        if (RegOpenKeyExA(root, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    }
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   DWORD(text.size() + 1));
    RegCloseKey(key);
}

void CreateRegKey(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, &disposition) == ERROR_SUCCESS)
        RegCloseKey(key);
}

}  // namespace kt::services
