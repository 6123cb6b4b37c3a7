/// A DV file opened for reading: raw DV or a DV AVI file.
#include "tools/cli/dv_file.h"

#include <algorithm>
#include <cerrno>

#include "formats/riff.h"

namespace kt::cli {

using formats::Result;
using formats::Status;

// Opens a DV file and reads frames from it, whichever of two forms it has. The first bytes decide:
// a RIFF file goes to DvAviReader and is held in avi_, while raw DV that findDvSystem recognises
// is held as a plain source in raw_. A successful open sets one of the two, and the read methods
// choose by it.
Result<std::unique_ptr<DvFile>> DvFile::open(const std::string& path) {
    auto source = formats::FileSource::open(path);
    if (!source) return source.status();
    std::uint8_t head[formats::kDifBlockSize] = {};
    const std::size_t headBytes =
        static_cast<std::size_t>(std::min<std::uint64_t>((*source)->size(), sizeof head));
    if (headBytes == 0) return Status::error(path + " is empty", EINVAL);
    if (auto s = (*source)->readAt(0, {head, headBytes}); !s) return s;

    std::unique_ptr<DvFile> file(new DvFile);
    file->path_ = path;
    // The length test comes first because loadLe32 needs four bytes.
    if (headBytes >= 4 && formats::loadLe32(head) == formats::kRiff.value) {
        auto reader = formats::DvAviReader::open(std::move(*source));
        if (!reader) return reader.status().withContext(path);
        file->avi_ = std::move(*reader);
        file->system_ = &file->avi_->system();
        file->frames_ = file->avi_->frameCount();
        return file;
    }
    const formats::DvSystem* system = formats::findDvSystem({head, headBytes});
    if (!system)
        return Status::error(path + " is not a DV file (neither raw DV nor an AVI file)", EINVAL);
    file->system_ = system;
    // The count comes from the size alone: with a frameBytes of 144000, a file of 300000 bytes has
    // 2 frames and 12000 trailing bytes.
    file->frames_ = static_cast<std::int64_t>((*source)->size() / system->frameBytes);
    file->trailing_ = (*source)->size() % system->frameBytes;
    file->raw_ = std::move(*source);
    return file;
}

std::uint64_t DvFile::fileBytes() const { return avi_ ? avi_->source().size() : raw_->size(); }

Status DvFile::readFramePart(std::int64_t n, std::size_t offsetInFrame,
                             formats::MutableBytes out) const {
    if (avi_) return avi_->readFramePart(n, offsetInFrame, out);
    // A part may reach the end of its frame but not run into the next one.
    if (n < 0 || n >= frames_ || offsetInFrame + out.size() > system_->frameBytes)
        return Status::error("read past the end of frame " + std::to_string(n), EINVAL);
    return raw_->readAt(static_cast<std::uint64_t>(n) * system_->frameBytes + offsetInFrame, out);
}

Status DvFile::readFirstFrame(std::vector<std::uint8_t>& out) const {
    if (frames_ > 0) {
        out.resize(system_->frameBytes);
        return avi_ ? avi_->readFrame(0, out) : raw_->readAt(0, out);
    }
    // Without a whole frame, a raw file gives the partial one it starts with.
    out.resize(static_cast<std::size_t>(trailing_));
    return raw_ && trailing_ > 0 ? raw_->readAt(0, out) : Status();
}

}  // namespace kt::cli
