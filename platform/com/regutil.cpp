/// Registry helpers for the component model's registration code.
#include "platform/com/regutil.h"

namespace kt::com::reg {
namespace {

/// Closes a key on every path out.
struct Key {
    // Stays null when the open or create fails, so the destructor closes only a handle that was
    // really obtained.
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

}  // namespace

bool SetString(HKEY root, const std::string& key, const char* name, std::string_view value) {
    Key k;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &k.h, nullptr) != ERROR_SUCCESS)
        return false;
    // The copy supplies the terminator, since a string_view need not end in NUL. For "abc" the
    // size is 3 and 4 bytes are written.
    std::string data(value);  // stored with its NUL
    return RegSetValueExA(k.h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          DWORD(data.size() + 1)) == ERROR_SUCCESS;
}

std::optional<std::string> GetString(HKEY root, const std::string& key, const char* name) {
    Key k;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &k.h) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = REG_NONE, size = 0;
    // The first query passes no buffer and gets only type and size. Other types, REG_EXPAND_SZ
    // included, give nothing.
    if (RegQueryValueExA(k.h, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    std::string data(size, '\0');
    if (RegQueryValueExA(k.h, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // The second query sets size to the bytes actually copied. Stored terminators are then
    // stripped, however many there are, so 4 bytes of "abc" come back as 3 characters.
    data.resize(size);
    while (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
}

bool DeleteTree(HKEY root, const std::string& key) {
    LONG rc = RegDeleteTreeA(root, key.c_str());
    // A missing key counts as success, so deleting twice gives true both times.
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool HasSubkeys(HKEY root, const std::string& key) {
    Key k;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &k.h) != ERROR_SUCCESS)
        return false;
    char name[256];
    DWORD size = sizeof name;
    LONG rc = RegEnumKeyExA(k.h, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    // ERROR_MORE_DATA means a subkey exists whose name overflows the buffer, which still answers
    // the question.
    return rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA;
}

}  // namespace kt::com::reg
