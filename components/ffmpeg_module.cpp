/// Loading the FFmpeg module from beside the components.
#include "components/ffmpeg_module.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/com/loader.h"
#include "platform/window/debug.h"

namespace kt::components {

FfmpegModule LoadFfmpegModule(const std::string& directory) {
    FfmpegModule module;
    const std::string path =
        (std::filesystem::path(directory) / formats::kFfmpegModuleFile).string();
    // RTLD_NOW resolves the module's undefined functions here, so a missing one fails the load
    // rather than a later call; RTLD_LOCAL keeps its symbols out of the lookup for libraries
    // loaded afterwards.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Kept in a variable because dlerror clears its message once read; a second call would
        // return null.
        const char* why = ::dlerror();
        module.error = "cannot load the FFmpeg module: " + std::string(why ? why : path);
        return module;
    }
    auto entry = reinterpret_cast<formats::FfmpegModuleEntryPoint>(
        kt::com::FindOwnExport(handle, formats::kFfmpegModuleEntryName));
    const formats::FfmpegModuleEntries* entries =
        entry ? entry(formats::kFfmpegModuleVersion) : nullptr;
    // The table's own version is compared as well as the one requested, before `probeContainer` is
    // looked at.
    if (!entries || entries->version != formats::kFfmpegModuleVersion || !entries->probeContainer) {
        module.error = path + (entry ? " has no entry table of version " +
                                           std::to_string(formats::kFfmpegModuleVersion)
                                     : " is not the FFmpeg module");
        ::dlclose(handle);
        return module;
    }
    // The table is reached through a bare pointer, so the handle stays open on this path; closing
    // it could unmap what `entries` points to.
    module.entries = entries;
    return module;
}

const FfmpegModule& Ffmpeg() {
    // The static's initialiser runs once, with concurrent first callers waiting for it. A failed
    // load is kept too: later calls return the same error without trying again.
    static const FfmpegModule module = [] {
        // Beside this library, as the component model finds servers; never a path from input.
        const std::string self = kt::com::ModulePathOf(reinterpret_cast<const void*>(&Ffmpeg));
        FfmpegModule loaded =
            self.empty() ? FfmpegModule{nullptr, "cannot find the components' own folder"}
                         : LoadFfmpegModule(std::filesystem::path(self).parent_path().string());
        if (!loaded.entries) OutputDebugStringA(("Components: " + loaded.error + "\n").c_str());
        return loaded;
    }();
    return module;
}

}  // namespace kt::components
