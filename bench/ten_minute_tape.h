/// The ten-minute DV AVI of the catalogue and scene-scan benchmarks: ten recordings of a minute
/// each, made once with the tape builder and the AVI writer under $TMPDIR (else the build
/// folder) and kept for later runs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "formats/av/tape_builder.h"
#include "formats/avi_writer.h"

namespace bench {

inline constexpr int kScenes = 10;
inline constexpr int kFramesPerScene = 1800;  // a minute of 525/60

inline formats::TapePlan TenMinutePlan() {
    formats::TapePlan plan;
    plan.sampleRate = 0;
    for (int i = 0; i < kScenes; ++i) {
        // Each recording an hour and a few seconds after the one before, with its own picture.
        const formats::RecordingDateTime start{4, 5, 6, 8, 0, 0};
        plan.shots.push_back({.frames = kFramesPerScene,
                              .recorded = formats::RecordingDateTime::fromCivilSeconds(
                                  start.civilSeconds() + i * 3607),
                              .picture = i});
    }
    return plan;
}

/// The file's path, built when missing (under a temporary name, then renamed); empty with the
/// reason in `error` when it cannot be made.
inline std::string TenMinuteAvi(std::string* error) {
    const std::string path = (ScratchRoot() / "kt_bench_ten_minutes_type1.avi").string();
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
    const std::string temp = path + ".part" + std::to_string(::getpid());
    auto writer = formats::DvAviWriter::open(temp, formats::AviType::Type1);
    if (!writer) {
        *error = writer.status().message();
        return {};
    }
    const formats::TapeResult built = formats::buildTape(
        TenMinutePlan(),
        [&](std::span<const std::uint8_t> frame) { return bool((*writer)->writeFrame(frame)); });
    const formats::Status closed = (*writer)->close();
    if (!built || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = !built ? built.error : !closed ? closed.message() : "cannot rename " + temp;
        std::remove(temp.c_str());
        return {};
    }
    return path;
}

}  // namespace bench
