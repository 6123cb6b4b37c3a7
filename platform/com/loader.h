/// Locating shared objects: the file that holds an address, and the exports a
/// library defines itself (not those of the libraries it depends on).
#pragma once

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace kt::com {

/// The absolute path of the shared library, or of the program, that contains
/// `address`; "" when no loaded object does.
inline std::string ModulePathOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return {};
    const char* name = map && map->l_name && *map->l_name ? map->l_name : nullptr;
    char resolved[PATH_MAX];
    if (!name) {  // the main program's link map has no name
        ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
        if (n <= 0) return {};
        resolved[n] = '\0';
        return resolved;
    }
    if (realpath(name, resolved)) return resolved;
    return name;
}

/// The address of `name` as the library `handle` itself exports it. dlsym alone
/// also searches the libraries it depends on, and those (the platform library
/// among them) export the same entry points; null when the library lacks it.
inline void* FindOwnExport(void* handle, const char* name) {
    void* symbol = dlsym(handle, name);
    if (!symbol) return nullptr;
    link_map* own = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 || !own) return nullptr;
    Dl_info info{};
    link_map* holder = nullptr;
    if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP)) return nullptr;
    return holder == own ? symbol : nullptr;
}

}  // namespace kt::com
