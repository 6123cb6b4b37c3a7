/// Registry helpers for the component model's own registration code (internal).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace kt::com::reg {

/// Sets a REG_SZ value (null name: the default value), creating the key.
PLATFORM_API bool SetString(HKEY root, const std::string& key, const char* name,
                            std::string_view value);
/// A REG_SZ value without its terminating NUL; nothing when absent or not text.
PLATFORM_API std::optional<std::string> GetString(HKEY root, const std::string& key,
                                                  const char* name = nullptr);
/// Deletes a key with everything below it; true when it is gone (or was never there).
PLATFORM_API bool DeleteTree(HKEY root, const std::string& key);
bool HasSubkeys(HKEY root, const std::string& key);

}  // namespace kt::com::reg
