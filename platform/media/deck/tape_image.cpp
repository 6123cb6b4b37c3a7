/// Tape images of the virtual DV deck: raw DV and DV AVI reading, the demo tape, the recorder.
#include "platform/media/deck/tape_image.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "formats/avi_reader.h"
#include "formats/dv_packs.h"

namespace kt::media::deck {
namespace {

namespace fs = std::filesystem;

/// Whether the first bytes are those of a RIFF AVI file.
bool IsAviHeader(std::span<const std::uint8_t> head) {
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
           std::memcmp(head.data() + 8, "AVI ", 4) == 0;
}

/// Checks a frame read from a tape of `system`.
formats::Status CheckTapeFrame(std::int64_t n, std::span<const std::uint8_t> frame,
                               const formats::DvSystem& system) {
    const formats::DvFrameCheck check = formats::checkDvFrame(frame);
    if (!check) return formats::Status::error("frame " + std::to_string(n) + ": " + check.reason());
    if (check.system != &system)
        return formats::Status::error("frame " + std::to_string(n) + " is " + check.system->name +
                                      " on a " + system.name + " tape");
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// TapeImage

TapeImage::~TapeImage() = default;

formats::Result<std::unique_ptr<TapeImage>> TapeImage::Open(const std::string& path) {
    auto source = formats::FileSource::open(path);
    if (!source) return source.status();
    std::array<std::uint8_t, formats::kDifBlockSize> head{};
    const std::uint64_t size = (*source)->size();
    const std::size_t headBytes = size < head.size() ? std::size_t(size) : head.size();
    if (formats::Status s = (*source)->readAt(0, std::span(head).first(headBytes)); !s)
        return s.withContext(path);

    std::unique_ptr<TapeImage> tape(new TapeImage);
    tape->path_ = path;
    if (IsAviHeader(std::span(head).first(headBytes))) {
        auto reader = formats::DvAviReader::open(std::move(*source));
        if (!reader) return reader.status().withContext(path);
        tape->system_ = &(*reader)->system();
        tape->frames_ = (*reader)->frameCount();
        tape->avi_ = std::move(*reader);
        if (tape->frames_ == 0)
            return formats::Status::error(path + ": the AVI file holds no DV frame");
        return tape;
    }
    const formats::DvSystem* system = formats::findDvSystem(std::span(head).first(headBytes));
    if (!system)
        return formats::Status::error(path +
                                      ": not a DV tape image (neither a DV AVI file nor raw DV)");
    tape->system_ = system;
    tape->frames_ = std::int64_t(size / system->frameBytes);
    tape->trailing_ = size % system->frameBytes;
    if (tape->frames_ == 0)
        return formats::Status::error(path + ": shorter than one " + system->name + " DV frame");
    tape->raw_ = std::move(*source);
    return tape;
}

std::unique_ptr<TapeImage> TapeImage::Empty(const formats::DvSystem& system) {
    std::unique_ptr<TapeImage> tape(new TapeImage);
    tape->system_ = &system;
    return tape;
}

formats::Status TapeImage::ReadFrame(std::int64_t n, std::span<std::uint8_t> out) const {
    const std::size_t bytes = system_->frameBytes;
    if (n < 0 || n >= frames_ || out.size() < bytes)
        return formats::Status::error("frame " + std::to_string(n) + " is not on the tape");
    out = out.first(bytes);
    formats::Status read =
        raw_ ? raw_->readAt(std::uint64_t(n) * bytes, out) : avi_->readFrame(n, out);
    if (!read) return read.withContext("frame " + std::to_string(n));
    return CheckTapeFrame(n, out, *system_);
}

// ---------------------------------------------------------------------------
// The demo tape

formats::TapePlan DemoTapePlan() {
    using formats::RecordingDateTime;
    formats::TapePlan plan;
    plan.system = &formats::kDv525;
    plan.dropFrame = true;
    plan.sampleRate = 48000;
    plan.shots = {
        {.frames = 150, .recorded = RecordingDateTime{4, 5, 6, 12, 34, 56}},
        {.frames = 120, .recorded = RecordingDateTime{4, 5, 6, 12, 41, 7}},
        {.frames = 120, .recorded = RecordingDateTime{4, 5, 6, 13, 5, 20}},
        {.frames = 150, .recorded = RecordingDateTime{4, 5, 7, 8, 0, 0}},
    };
    return plan;
}

std::string DeckCacheDirectory() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/kinetape";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/kinetape";
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return (tmp / ("kinetape-" + std::to_string(getuid()))).string();
}

formats::Result<std::string> EnsureDemoTape() {
    const formats::TapePlan plan = DemoTapePlan();
    const std::string dir = DeckCacheDirectory();
    const std::string path = dir + "/demo-tape-1.dv";
    const std::uint64_t expected =
        std::uint64_t(formats::tapeFrameCount(plan)) * plan.system->frameBytes;
    std::error_code ec;
    if (fs::file_size(path, ec) == expected && !ec) return path;

    fs::create_directories(dir, ec);
    if (ec) return formats::Status::error("cannot create " + dir + ": " + ec.message());
    const std::string part = path + ".part-" + std::to_string(getpid());
    const formats::TapeResult built = formats::writeRawTape(plan, part);
    if (!built) {
        fs::remove(part, ec);
        return formats::Status::error("cannot make the demo tape " + path + ": " + built.error);
    }
    fs::rename(part, path, ec);
    if (ec) {
        fs::remove(part, ec);
        return formats::Status::error("cannot make the demo tape " + path + ": " + ec.message());
    }
    return path;
}

// ---------------------------------------------------------------------------
// TapeRecorder

TapeRecorder::~TapeRecorder() { (void)Close(); }

formats::Status TapeRecorder::Open(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (sink_) return formats::Status::error("already recording onto " + path_);
    const formats::DvSystem* system = nullptr;
    std::int64_t frames = 0;
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (!exists && fs::path(path).has_parent_path()) {
        fs::create_directories(fs::path(path).parent_path(), ec);
        if (ec)
            return formats::Status::error("cannot create the folder of " + path + ": " +
                                          ec.message());
    }
    if (exists) {
        auto source = formats::FileSource::open(path);
        if (!source) return source.status();
        const std::uint64_t size = (*source)->size();
        if (size > 0) {
            std::array<std::uint8_t, formats::kDifBlockSize> head{};
            const std::size_t n = size < head.size() ? std::size_t(size) : head.size();
            if (formats::Status s = (*source)->readAt(0, std::span(head).first(n)); !s)
                return s.withContext(path);
            system = formats::findDvSystem(std::span(head).first(n));
            if (!system)
                return formats::Status::error(path +
                                              ": not a raw DV file, so it is not recorded onto");
            frames = std::int64_t(size / system->frameBytes);
        }
    }
    auto sink = formats::FileSink::open(
        path, exists ? formats::FileSink::Mode::Update : formats::FileSink::Mode::Create);
    if (!sink) return sink.status();
    // A frame cut short at the end is recorded over.
    if (system)
        if (formats::Status s = (*sink)->truncate(std::uint64_t(frames) * system->frameBytes); !s)
            return s;
    sink_ = std::move(*sink);
    path_ = path;
    system_ = system;
    frames_ = frames;
    return {};
}

formats::Status TapeRecorder::Close() {
    std::lock_guard lock(mutex_);
    if (!sink_) return {};
    formats::Status synced = sink_->sync();
    formats::Status closed = sink_->close();
    sink_.reset();
    return !synced ? synced : closed;
}

bool TapeRecorder::IsOpen() const {
    std::lock_guard lock(mutex_);
    return bool(sink_);
}

formats::Status TapeRecorder::Write(std::span<const std::uint8_t> frame) {
    const formats::DvFrameCheck check = formats::checkDvFrame(frame);
    if (!check) return formats::Status::error("not a DV frame: " + check.reason());
    std::lock_guard lock(mutex_);
    if (!sink_) return formats::Status::error("not recording");
    if (system_ && system_ != check.system)
        return formats::Status::error(std::string("a ") + check.system->name + " frame on a " +
                                      system_->name + " tape");
    const std::uint64_t at = std::uint64_t(frames_) * check.system->frameBytes;
    if (formats::Status s = sink_->writeAt(at, frame.first(check.system->frameBytes)); !s) return s;
    system_ = check.system;
    ++frames_;
    return {};
}

std::int64_t TapeRecorder::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

}  // namespace kt::media::deck
