/// The registry store kinetape-cli finds its classes in, and why a class cannot be created.
#include "tools/cli/engine/class_store.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "app/automation/installed_servers.h"
#include "platform/registry/registry.h"

namespace kt::cli {

namespace {

/// The real path of `path`, "" when it does not resolve.
std::string realPath(const char* path) {
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) ? std::string(resolved) : std::string();
}

bool usable(REFCLSID clsid) {
    const std::string library = kt::com::InprocServerPath(clsid);
    return !library.empty() && ::access(library.c_str(), R_OK) == 0;
}

}  // namespace

void chooseClassStore(std::span<const CLSID> classes) {
    // An installed copy registers the servers installed with it on its first run.
    kt::automation::RegisterInstalledServers();
#if defined(KT_CLI_BUILD_PROGRAM) && defined(KT_CLI_BUILD_REGISTRY)
    if (const char* dir = std::getenv("KT_REGISTRY_DIR"); dir && *dir) return;
    const std::string self = realPath("/proc/self/exe");
    if (self.empty() || self != realPath(KT_CLI_BUILD_PROGRAM)) return;
    bool missing = false;
    for (const CLSID& clsid : classes) missing = missing || !usable(clsid);
    if (!missing) return;
    // Nothing holds a registry handle yet: only the look-ups above have read the user's store.
    // The store is chosen from KT_REGISTRY_DIR again, for this process and no other.
    ::setenv("KT_REGISTRY_DIR", KT_CLI_BUILD_REGISTRY, 1);
    RegistryResetForTests(nullptr);
#else
    (void)classes;
#endif
}

std::string creationFailure(HRESULT hr) {
    const struct {
        HRESULT hr;
        const char* text;
    } kReasons[] = {
        {REGDB_E_CLASSNOTREG, "the class is not registered (register its library with kt-regsvr)"},
        {CO_E_DLLNOTFOUND, "the library registered for it is missing"},
        {CO_E_ERRORINDLL, "the library registered for it cannot be loaded"},
        {E_NOINTERFACE, "the class does not offer the interface needed"},
        {E_OUTOFMEMORY, "out of memory"},
    };
    for (const auto& r : kReasons)
        if (r.hr == hr) return r.text;
    char code[32];
    std::snprintf(code, sizeof code, "error 0x%08X", static_cast<unsigned>(hr));
    return code;
}

}  // namespace kt::cli
