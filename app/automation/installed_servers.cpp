/// Registration of the servers installed beside the program, on its first start.
#include "app/automation/installed_servers.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "engine/streva.h"
#include "formats/av/ffmpeg_module.h"
#include "platform/com/combase.h"
#include "platform/com/loader.h"

namespace kt::automation {

int RegisterInstalledServers() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return 0;
    const fs::path folder = program.parent_path() / kServersFolder;
    if (!fs::is_directory(folder, ec)) return 0;
    const std::string engine = kt::com::InprocServerPath(CLSID_VideoCapture);
    if (!engine.empty() && ::access(engine.c_str(), R_OK) == 0) return 0;

    std::vector<fs::path> libraries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        // The FFmpeg module lies beside the components that load it; it is no server.
        if (entry.path().extension() == ".so" &&
            entry.path().filename() != formats::kFfmpegModuleFile)
            libraries.push_back(entry.path());
    std::sort(libraries.begin(), libraries.end());
    int registered = 0;
    for (const fs::path& library : libraries) {
        // Loaded for good: unloading would take the platform state it registered with it.
        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto call = handle ? reinterpret_cast<HRESULT (*)()>(
                                 kt::com::FindOwnExport(handle, "DllRegisterServer"))
                           : nullptr;
        const HRESULT hr = call ? call() : E_FAIL;
        if (FAILED(hr)) {
            std::fprintf(stderr, "kinetape: cannot register %s: %s\n", library.c_str(),
                         handle ? "its registration failed" : ::dlerror());
            continue;
        }
        ++registered;
    }
    return registered;
}

}  // namespace kt::automation
