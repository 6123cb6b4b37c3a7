/// DV files: the container probe, the refusals, frame reads with the damaged-frame rule, and
/// frame times in milliseconds.
#include "formats/dv_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "formats/riff.h"

namespace formats {

namespace {

/// a * b / c rounded down or up, for a, b, c > 0 and a product that needs 128 bits.
std::int64_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c, bool roundUp) {
    const __int128 p = static_cast<__int128>(a) * b;
    // Adding c - 1 before the truncating division gives the ceiling. For frame 1 of 525/60, 1 *
    // 1001000 / 30000 is 33.37, so rounding up yields 34 and rounding down 33. With a = 0 both
    // yield 0.
    return static_cast<std::int64_t>(roundUp ? (p + c - 1) / c : p / c);
}

/// Says why a file is refused, to the caller who asked.
Status refuse(DvRefusal* out, DvRefusal refusal, Status status) {
    // `out` may be null when the caller does not want the kind. The status is handed back
    // unchanged, so open() can report and return in one statement.
    if (out) *out = refusal;
    return status;
}

Status refuse(DvRefusal* out, DvRefusal refusal, const std::string& message) {
    return refuse(out, refusal, Status::error(message, EINVAL));
}

}  // namespace

DvContainer probeDvContainer(ConstBytes head) {
    // The size test must come first, because the form type is loaded from bytes 8 to 11. A head of
    // 4 to 11 bytes can still be recognised as raw DV below.
    if (head.size() >= 12 && loadLe32(head.data()) == kRiff.value &&
        loadLe32(head.data() + 8) == avi::kAvi.value)
        return DvContainer::Avi;
    if (findDvSystem(head)) return DvContainer::RawDv;
    return DvContainer::Unknown;
}

Result<std::unique_ptr<DvFile>> DvFile::open(const std::string& path, DvRefusal* refusal) {
    // A NUL inside the name would cut it short and name another file.
    if (path.find('\0') != std::string::npos)
        return refuse(refusal, DvRefusal::CannotOpen, "a file name with a NUL character");
    auto source = FileSource::open(path);
    if (!source) {
        const int err = source.status().errnum();
        // A folder or an argument the open call rejects counts as NotAFile, and every other errno
        // as CannotOpen.
        return refuse(refusal,
                      err == EISDIR || err == EINVAL ? DvRefusal::NotAFile : DvRefusal::CannotOpen,
                      source.status());
    }
    return open(std::move(*source), path, refusal);
}

Result<std::unique_ptr<DvFile>> DvFile::open(std::unique_ptr<ByteSource> source,
                                             const std::string& name, DvRefusal* refusal) {
    const std::uint64_t size = source->size();
    if (size == 0) return refuse(refusal, DvRefusal::Empty, name + " is empty");
    std::array<std::uint8_t, kDvProbeBytes> head{};
    // A file shorter than the probe is read only as far as it goes, so its size alone does not
    // make the read fail.
    const auto headSpan = std::span(head).first(std::min<std::size_t>(size, head.size()));
    if (Status s = source->readAt(0, headSpan); !s)
        return refuse(refusal, DvRefusal::CannotOpen, s.withContext(name));

    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<DvFile> file(new DvFile);
    file->name_ = name;
    switch (probeDvContainer(headSpan)) {
        case DvContainer::Unknown:
            return refuse(refusal, DvRefusal::NotDv,
                          name + " is not a DV file (neither raw DV nor a DV AVI file)");
        case DvContainer::Avi: {
            // The source moves into the reader here and must not be used afterwards. raw_ stays
            // null for an AVI file, and source() and the read methods choose their path by whether
            // avi_ is set.
            auto reader = DvAviReader::open(std::move(source));
            if (!reader) {
                // A read that failed is not a verdict on the content.
                const int err = reader.status().errnum();
                const bool readFailed = err != 0 && err != EINVAL;
                return refuse(refusal, readFailed ? DvRefusal::CannotOpen : DvRefusal::NotDv,
                              reader.status().withContext(name));
            }
            file->avi_ = std::move(*reader);
            file->kind_ = file->avi_->type() == AviType::Type1 ? Kind::AviType1 : Kind::AviType2;
            file->system_ = &file->avi_->system();
            file->frames_ = file->avi_->frameCount();
            if (file->frames_ == 0)
                return refuse(refusal, DvRefusal::NoWholeFrame,
                              name + " holds no whole DV frame (an AVI file without frames)");
            break;
        }
        case DvContainer::RawDv: {
            // This cannot be null: the probe answered RawDv because the same call on the same
            // bytes found a system.
            const DvSystem* system = findDvSystem(headSpan);
            file->system_ = system;
            // Only whole frames count. A 525/60 file of 250000 bytes has 2 frames and 10000
            // trailing bytes, and one of 100000 bytes has 0 frames and is refused below.
            file->frames_ = static_cast<std::int64_t>(size / system->frameBytes);
            file->trailing_ = size % system->frameBytes;
            if (file->frames_ == 0)
                return refuse(refusal, DvRefusal::NoWholeFrame,
                              name + " holds no whole DV frame (" + std::to_string(size) +
                                  " bytes; a " + system->name + " frame has " +
                                  std::to_string(system->frameBytes) + ")");
            file->raw_ = std::move(source);
            break;
        }
    }
    // None is stored only here, after every refusal has had its chance to return.
    if (refusal) *refusal = DvRefusal::None;
    return file;
}

Status DvFile::readFrame(std::int64_t n, MutableBytes out) const {
    // A buffer that is too small gives the same error as a frame number out of range, and nothing
    // is read in either case.
    if (n < 0 || n >= frames_ || out.size() < frameBytes())
        return Status::error("frame " + std::to_string(n) + " is not in " + name_, EINVAL);
    // The span is cut to exactly one frame because checkDvFrame compares its size with the
    // system's. A larger buffer passed on whole would be reported as WrongSize.
    out = out.first(frameBytes());
    // The AVI reader keeps only chunks of the system's frame size and checks the chunk header
    // before it reads, so a frame never leaves part of `out` stale.
    const Status read = avi_ ? avi_->readFrame(n, out)
                             : raw_->readAt(static_cast<std::uint64_t>(n) * frameBytes(), out);
    // A failed read keeps its own status, while damage found by the check below is reported as
    // EIO.
    if (!read) return read;
    // A header naming the other system fails on the size.
    const DvFrameCheck check = checkDvFrame(out);
    if (!check) return Status::error("frame " + std::to_string(n) + ": " + check.reason(), EIO);
    return {};
}

Status DvFile::readFramePart(std::int64_t n, std::size_t offset, MutableBytes out) const {
    // The offset is tested before the subtraction, so frameBytes() - offset cannot wrap around. An
    // empty `out` at the very end of the frame passes.
    if (n < 0 || n >= frames_ || offset > frameBytes() || out.size() > frameBytes() - offset)
        return Status::error("frame " + std::to_string(n) + " is not in " + name_, EINVAL);
    if (avi_) return avi_->readFramePart(n, offset, out);
    return raw_->readAt(static_cast<std::uint64_t>(n) * frameBytes() + offset, out);
}

std::int64_t DvFile::frameStartMs(std::int64_t n) const {
    const Rational rate = system_->frameRate;
    // Rounding up puts the result inside the frame. Frame 1 of 525/60 starts at 33.37 ms, so this
    // gives 34, and frameAtMs(34) finds frame 1 again. Rounded down, 33 would lead back to frame
    // 0.
    return mulDiv(n, std::int64_t{rate.den} * 1000, rate.num, true);
}

std::optional<std::int64_t> DvFile::frameAtMs(std::int64_t ms) const {
    if (ms < 0) return std::nullopt;
    const Rational rate = system_->frameRate;
    // This is the inverse of frameStartMs and must round the other way: 33 * 30000 / 1001000 is
    // 0.99, which is frame 0, and 34 gives 1.02, which is frame 1.
    const std::int64_t n = mulDiv(ms, rate.num, std::int64_t{rate.den} * 1000, false);
    if (n >= frames_) return std::nullopt;
    return n;
}

std::int64_t DvFile::lengthMs() const {
    const Rational rate = system_->frameRate;
    // 30 frames of 525/60 last 1001 ms exactly, while a single frame lasts 33.37 ms and gives 33.
    return mulDiv(frames_, std::int64_t{rate.den} * 1000, rate.num, false);
}

}  // namespace formats
