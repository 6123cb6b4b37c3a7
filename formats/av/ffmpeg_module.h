/// The entry table of the FFmpeg module, libkt_ffmpeg.so: what a library that must not load
/// FFmpeg at start-up calls, once it has loaded the module on first use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace formats {

/// The table's layout; a module hands out a table only for a version it was built with.
inline constexpr std::uint32_t kFfmpegModuleVersion = 1;

/// The module's file name, and the one function it exports (an FfmpegModuleEntryPoint).
inline constexpr const char* kFfmpegModuleFile = "libkt_ffmpeg.so";
inline constexpr const char* kFfmpegModuleEntryName = "kt_ffmpeg_entries";

struct FfmpegModuleEntries {
    std::uint32_t version = 0;
    /// Writes into `name` (`capacity` bytes, terminated) the short name FFmpeg's probe gives the
    /// container whose first `size` bytes are `head`. False, with `name` empty, when it knows
    /// none well enough or the name does not fit.
    bool (*probeContainer)(const std::uint8_t* head, std::size_t size, char* name,
                           std::size_t capacity) = nullptr;
};

/// The exported function: the table of `version`, or null for a version the module lacks.
using FfmpegModuleEntryPoint = const FfmpegModuleEntries* (*)(std::uint32_t version);

}  // namespace formats
