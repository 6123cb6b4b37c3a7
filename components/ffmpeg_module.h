/// The FFmpeg module (formats/av/ffmpeg_module.h), loaded on first use: the components do not
/// load FFmpeg's container formats at start-up, since a scan of DV files never needs them.
#pragma once

#include <string>

#include "formats/av/ffmpeg_module.h"

namespace kt::components {

struct FfmpegModule {
    const formats::FfmpegModuleEntries* entries = nullptr;  ///< null when it could not be loaded
    std::string error;                                      ///< one line saying why not
};

/// Loads the module from `directory` and takes its table. A module loaded is kept loaded.
FfmpegModule LoadFfmpegModule(const std::string& directory);

/// The module beside the library holding this code, loaded on the first call (which writes
/// the error, if any, to the debug output); the same result for every later call, from any
/// thread.
const FfmpegModule& Ffmpeg();

}  // namespace kt::components
