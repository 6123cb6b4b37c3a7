/// DV files for the components: DV AVI through the formats reader, raw DV frames by offset.
#include "components/dv_source.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "components/status.h"
#include "formats/riff.h"

namespace kt::components {

namespace {

/// Whether the first bytes are those of a RIFF AVI file.
bool IsRiffAvi(formats::ConstBytes head) {
    if (head.size() < 12) return false;
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{head[at]} | std::uint32_t{head[at + 1]} << 8 |
               std::uint32_t{head[at + 2]} << 16 | std::uint32_t{head[at + 3]} << 24;
    };
    return u32(0) == formats::kRiff.value && u32(8) == formats::fourcc("AVI ").value;
}

/// a * b / c rounded down or up, for a, b, c > 0 and a product that needs 128 bits.
std::int64_t MulDiv(std::int64_t a, std::int64_t b, std::int64_t c, bool roundUp) {
    const __int128 p = static_cast<__int128>(a) * b;
    return static_cast<std::int64_t>(roundUp ? (p + c - 1) / c : p / c);
}

}  // namespace

DvSource::Opened DvSource::Open(const std::string& path) {
    using namespace component_status;
    // Only a regular file: opening a FIFO or a device could block or read without end.
    // A NUL inside the name would cut it short and name another file.
    if (path.find('\0') != std::string::npos)
        return {nullptr, kCannotOpen, "a file name with a NUL character"};
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {nullptr, kCannotOpen,
                "cannot open " + path + ": " + std::strerror(path.empty() ? ENOENT : errno)};
    if (!S_ISREG(st.st_mode)) return {nullptr, kCannotOpen, path + " is not a regular file"};

    auto file = formats::FileSource::open(path);
    if (!file) return {nullptr, kCannotOpen, file.status().message()};
    std::array<std::uint8_t, formats::kDifBlockSize> head{};
    const std::uint64_t size = (*file)->size();
    const auto headBytes = static_cast<std::size_t>(std::min<std::uint64_t>(size, head.size()));
    const auto headSpan = std::span(head).first(headBytes);
    if (formats::Status s = (*file)->readAt(0, headSpan); !s)
        return {nullptr, kCannotOpen, s.message()};

    std::unique_ptr<DvSource> dv(new DvSource);
    if (IsRiffAvi(headSpan)) {
        auto reader = formats::DvAviReader::open(std::move(*file));
        if (!reader) return {nullptr, kNotDv, path + ": " + reader.status().message()};
        dv->kind_ = (*reader)->type() == formats::AviType::Type1 ? Kind::AviType1 : Kind::AviType2;
        dv->system_ = &(*reader)->system();
        dv->frames_ = (*reader)->frameCount();
        dv->avi_ = std::move(*reader);
    } else {
        const formats::DvSystem* system = formats::findDvSystem(headSpan);
        if (!system) return {nullptr, kNotDv, path + ": neither a DV AVI file nor raw DV"};
        dv->kind_ = Kind::RawDv;
        dv->system_ = system;
        dv->frames_ = static_cast<std::int64_t>(size / system->frameBytes);
        dv->raw_ = std::move(*file);
    }
    if (dv->frames_ == 0) return {nullptr, kNotDv, path + ": holds no whole DV frame"};
    return {std::move(dv), kOk, {}};
}

std::int64_t DvSource::FrameStartMs(std::int64_t n) const {
    const formats::Rational rate = system_->frameRate;
    return MulDiv(n, std::int64_t{rate.den} * 1000, rate.num, true);
}

std::optional<std::int64_t> DvSource::FrameAtMs(std::int64_t ms) const {
    if (ms < 0) return std::nullopt;
    const formats::Rational rate = system_->frameRate;
    const std::int64_t n = MulDiv(ms, rate.num, std::int64_t{rate.den} * 1000, false);
    if (n >= frames_) return std::nullopt;
    return n;
}

std::int64_t DvSource::LengthMs() const {
    const formats::Rational rate = system_->frameRate;
    return MulDiv(frames_, std::int64_t{rate.den} * 1000, rate.num, false);
}

formats::Status DvSource::ReadFrame(std::int64_t n, formats::MutableBytes out) const {
    if (out.size() != frameBytes() || n < 0 || n >= frames_)
        return formats::Status::error("frame " + std::to_string(n) + " is not in the file", EINVAL);
    if (avi_) {
        // A chunk of another size is a damaged frame: it would leave part of `out` stale.
        if (avi_->frameChunk(n).size != out.size())
            return formats::Status::error("frame " + std::to_string(n) + " has " +
                                          std::to_string(avi_->frameChunk(n).size) + " bytes");
        return avi_->readFrame(n, out);
    }
    return raw_->readAt(static_cast<std::uint64_t>(n) * frameBytes(), out);
}

formats::Status DvSource::ReadFramePart(std::int64_t n, std::size_t offset,
                                        formats::MutableBytes out) const {
    if (n < 0 || n >= frames_ || offset > frameBytes() || out.size() > frameBytes() - offset)
        return formats::Status::error("frame " + std::to_string(n) + " is not in the file", EINVAL);
    if (avi_) return avi_->readFramePart(n, offset, out);
    return raw_->readAt(static_cast<std::uint64_t>(n) * frameBytes() + offset, out);
}

LONG ClampToLong(std::int64_t value) {
    constexpr std::int64_t kMax = std::numeric_limits<LONG>::max();
    constexpr std::int64_t kMin = std::numeric_limits<LONG>::min();
    return static_cast<LONG>(value > kMax ? kMax : value < kMin ? kMin : value);
}

}  // namespace kt::components
