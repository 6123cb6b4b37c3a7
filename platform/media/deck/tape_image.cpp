/// Tape images of the virtual DV deck: raw DV and DV AVI reading, the demo tape, the recorder.
#include "platform/media/deck/tape_image.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "formats/dv_packs.h"

namespace kt::media::deck {
namespace {

namespace fs = std::filesystem;

}  // namespace

// ---------------------------------------------------------------------------
// TapeImage

TapeImage::~TapeImage() = default;

// The file is read once for its facts, and the accessors then answer from the copies. When the
// opener refuses the path its status is passed on unchanged and no tape exists.
formats::Result<std::unique_ptr<TapeImage>> TapeImage::Open(const std::string& path) {
    auto file = formats::DvFile::open(path);
    if (!file) return file.status();
    // The constructor is private, which std::make_unique cannot reach, hence the plain new.
    std::unique_ptr<TapeImage> tape(new TapeImage);
    tape->path_ = path;
    tape->system_ = &(*file)->system();
    tape->frames_ = (*file)->frameCount();
    tape->trailing_ = (*file)->trailingBytes();
    // Moved last, because the lines above still read through the pointer that this move empties.
    tape->file_ = std::move(*file);
    return tape;
}

// Leaves the file null and the frame count 0. The range check in ReadFrame then refuses every
// frame number before the null file could be touched. The tape stores the address of `system`,
// which therefore has to outlive it.
std::unique_ptr<TapeImage> TapeImage::Empty(const formats::DvSystem& system) {
    std::unique_ptr<TapeImage> tape(new TapeImage);
    tape->system_ = &system;
    return tape;
}

formats::Status TapeImage::ReadFrame(std::int64_t n, std::span<std::uint8_t> out) const {
    if (n < 0 || n >= frames_ || out.size() < system_->frameBytes)
        return formats::Status::error("frame " + std::to_string(n) + " is not on the tape");
    return file_->readFrame(n, out);
}

// ---------------------------------------------------------------------------
// The demo tape

formats::TapePlan DemoTapePlan() {
    using formats::RecordingDateTime;
    // The shots add up to 150 + 120 + 120 + 150 = 540 frames, about 18 seconds. They start at
    // frames 0, 150, 270 and 390; the recording time jumps at each start, and the last shot is on
    // the next day.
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

// Only absolute paths count, so a variable that is unset, empty or relative falls through to the
// next choice. The temporary folder is shared between users, so the last choice puts the user id
// in the name to keep their files apart.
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
    // The size is the whole test of a tape made earlier: 540 frames of 120,000 bytes are
    // 64,800,000 bytes. A plan changed without changing its length passes this test, so such a
    // change also needs a new file name.
    const std::uint64_t expected =
        std::uint64_t(formats::tapeFrameCount(plan)) * plan.system->frameBytes;
    std::error_code ec;
    // For a missing file file_size sets the error code, and the tape is then built.
    if (fs::file_size(path, ec) == expected && !ec) return path;

    fs::create_directories(dir, ec);
    if (ec) return formats::Status::error("cannot create " + dir + ": " + ec.message());
    // The process id keeps two processes from writing into one partial file. It lies beside the
    // final file, so the rename stays within one file system.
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

// The members are assigned at the very end, after each check and the truncation have passed, so a
// refused file leaves the recorder closed with its earlier frame count.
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
        // An existing file of zero bytes skips the probe and is treated like a new one, with the
        // system left open until the first frame.
        if (size > 0) {
            std::array<std::uint8_t, formats::kDvProbeBytes> head{};
            const auto headSpan = std::span(head).first(std::min<std::size_t>(size, head.size()));
            if (formats::Status s = (*source)->readAt(0, headSpan); !s) return s.withContext(path);
            if (formats::probeDvContainer(headSpan) != formats::DvContainer::RawDv)
                return formats::Status::error(path +
                                              ": not a raw DV file, so it is not recorded onto");
            system = formats::findDvSystem(headSpan);
            // The division drops a partial frame: 300,000 bytes of 525/60 tape give 2 frames, the
            // file is cut to 240,000 bytes, and the next frame is written there.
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

// Closing a recorder that is not open succeeds, which the destructor relies on. The file is closed
// even when the sync fails, and the earlier error is the one returned. The frame count is kept, so
// Frames still answers after the recording has ended.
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

// The frame is checked before the lock is taken, as the check needs no shared state. Bytes beyond
// one frame of the detected system are ignored.
formats::Status TapeRecorder::Write(std::span<const std::uint8_t> frame) {
    const formats::DvFrameCheck check = formats::checkDvFrame(frame);
    if (!check) return formats::Status::error("not a DV frame: " + check.reason());
    std::lock_guard lock(mutex_);
    if (!sink_) return formats::Status::error("not recording");
    if (system_ && system_ != check.system)
        return formats::Status::error(std::string("a ") + check.system->name + " frame on a " +
                                      system_->name + " tape");
    // The offset comes from the frame count, which grows after a successful write only. A failed
    // write thus leaves no gap: the next frame goes to the same place.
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
