/// kt-regsvr: registers or unregisters the classes of an in-process server
/// library by calling its DllRegisterServer or DllUnregisterServer.
#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/loader.h"

namespace {

// Exit status, one per way of failing, so that scripts can tell them apart.
constexpr int kExitCallFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCannotLoad = 3;
constexpr int kExitNoExport = 4;

void Usage(std::FILE* out) {
    std::fputs(
        "usage: kt-regsvr [-u] LIBRARY\n"
        "Registers the classes of an in-process server library (its DllRegisterServer);\n"
        "with -u unregisters them (its DllUnregisterServer). The registry store is the\n"
        "one KT_REGISTRY_DIR names, else the user's own.\n"
        "Exit status: 0 done, 1 the call failed, 2 wrong usage, 3 the library cannot be\n"
        "loaded, 4 the library lacks the entry point.\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    const char* library = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "-u") {
            unregister = true;
        } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            Usage(stdout);
            return 0;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "kt-regsvr: unknown option %s\n", argv[i]);
            Usage(stderr);
            return kExitUsage;
        } else if (library) {
            std::fprintf(stderr, "kt-regsvr: one library at a time (%s and %s)\n", library,
                         argv[i]);
            return kExitUsage;
        } else {
            library = argv[i];
        }
    }
    if (!library) {
        Usage(stderr);
        return kExitUsage;
    }

    // Load exactly the file named: a bare name would otherwise be looked up on the
    // library search path. The full path is also what the library registers.
    char path[PATH_MAX];
    if (!realpath(library, path)) {
        std::fprintf(stderr, "kt-regsvr: cannot load %s: %s\n", library, std::strerror(errno));
        return kExitCannotLoad;
    }
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "kt-regsvr: cannot load %s: %s\n", library, dlerror());
        return kExitCannotLoad;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto call = reinterpret_cast<HRESULT (*)()>(kt::com::FindOwnExport(handle, entry));
    if (!call) {
        std::fprintf(stderr, "kt-regsvr: %s does not export %s\n", library, entry);
        return kExitNoExport;
    }
    const HRESULT hr = call();
    if (FAILED(hr)) {
        std::fprintf(stderr, "kt-regsvr: %s in %s failed: 0x%08X\n", entry, library, unsigned(hr));
        return kExitCallFailed;
    }
    std::printf("kt-regsvr: %s in %s succeeded\n", entry, library);
    // The library stays loaded until the process ends: unloading it here would
    // also unload the platform library under state it keeps for the whole run.
    return 0;
}
