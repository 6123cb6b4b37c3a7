/// The three small registry operations of the program: a text value read, a text value written,
/// a key made with its parents.
#pragma once

#include <string>

#include "platform/registry/registry.h"

namespace kt::services {

/// What GetRegValue found: found is false for a missing key or value and for a value longer
/// than kMaxRegValueBytes.
struct RegValue {
    bool found = false;
    std::string text;
};

/// The longest value GetRegValue reads.
inline constexpr DWORD kMaxRegValueBytes = 1024;

/// Reads a value of key path under root with query access. A string value's text runs up to its
/// first NUL; a REG_DWORD gives its number in decimal; any other type is found with an empty
/// text. An empty name reads the key's default value.
RegValue GetRegValue(HKEY root, const std::string& path, const std::string& name);
/// Stores text as REG_SZ with its terminating NUL, creating the key when it cannot be opened.
/// Errors are not reported.
void SetRegValue(HKEY root, const std::string& path, const std::string& name,
                 const std::string& text);
/// Creates the key and every missing key above it.
void CreateRegKey(HKEY root, const std::string& path);

}  // namespace kt::services
