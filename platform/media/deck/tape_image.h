/// Tape images the virtual DV deck plays: raw DV or a DV AVI file read one frame at a time, the
/// built-in demo tape, and the raw DV recorder that record mode writes through.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "formats/av/tape_builder.h"
#include "formats/dv_file.h"
#include "formats/dv_frame.h"
#include "formats/riff_io.h"
#include "platform/types.h"

namespace kt::media::deck {

/// A cassette: the frames of a raw DV file (back to back) or of the DV stream of a DV AVI file
/// (Type 1 or Type 2), NTSC or PAL. Frames are read on demand with one read each, so memory
/// does not grow with the tape; reads may come from several threads at once.
class TapeImage {
public:
    /// Opens a tape image. A file the DV file opener refuses (not a regular file, empty, not
    /// DV, no whole frame) gives its error, which names the file and the reason.
    static formats::Result<std::unique_ptr<TapeImage>> Open(const std::string& path);
    /// A tape with no frames (no cassette), of `system`.
    static std::unique_ptr<TapeImage> Empty(const formats::DvSystem& system);
    ~TapeImage();
    TapeImage(const TapeImage&) = delete;
    TapeImage& operator=(const TapeImage&) = delete;

    const formats::DvSystem& system() const { return *system_; }
    std::int64_t frameCount() const { return frames_; }
    const std::string& path() const { return path_; }
    /// Bytes at the end of a raw DV file that do not make a whole frame (a file cut short).
    std::uint64_t trailingBytes() const { return trailing_; }

    /// Reads frame `n` (0 <= n < frameCount()) into `out` (system().frameBytes long). Fails
    /// when the frame cannot be read or is damaged (a damaged stretch of tape); `out` then
    /// holds whatever was read.
    formats::Status ReadFrame(std::int64_t n, std::span<std::uint8_t> out) const;

private:
    TapeImage() = default;

    std::string path_;
    const formats::DvSystem* system_ = &formats::kDv525;
    std::int64_t frames_ = 0;
    std::uint64_t trailing_ = 0;
    std::unique_ptr<formats::DvFile> file_;  // null for a tape with no frames
};

/// The demo tape of a deck with no tape configured: four recordings on two days, 525/60 with
/// drop-frame timecode from 00:00:00;00 (so a seek by track number lands on the timecode asked
/// for), 48 kHz stereo audio.
PLATFORM_API formats::TapePlan DemoTapePlan();

/// Where the deck keeps files of its own (the demo tape, the default recording):
/// $XDG_CACHE_HOME/kinetape, else ~/.cache/kinetape, else the temporary folder.
std::string DeckCacheDirectory();

/// The demo tape's file, made with the tape builder on first use (written under a temporary
/// name and renamed, so several processes can race for it). Its name carries a version, so a
/// changed demo tape is made afresh.
formats::Result<std::string> EnsureDemoTape();

/// Records DV frames onto the end of a raw DV file (the tape image a transmit records to). The
/// first frame sets the system; a frame of the other system, or one that is not a DV frame, is
/// refused. Writes may come from a streaming thread while the window thread opens or closes.
class TapeRecorder {
public:
    ~TapeRecorder();

    /// Opens (creating it when missing) the file to record onto. An existing raw DV file is
    /// continued after its last whole frame; a file that is not raw DV is refused, so recording
    /// never overwrites something else.
    formats::Status Open(const std::string& path);
    /// Ends the recording: flushes and closes the file.
    formats::Status Close();
    bool IsOpen() const;
    /// Appends one DV frame.
    formats::Status Write(std::span<const std::uint8_t> frame);
    /// Frames on the file (those there before and those written).
    std::int64_t Frames() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<formats::FileSink> sink_;
    std::string path_;
    const formats::DvSystem* system_ = nullptr;  // known once a frame is on the file
    std::int64_t frames_ = 0;
};

}  // namespace kt::media::deck
