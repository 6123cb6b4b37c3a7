/// RIFF building blocks: FourCC text, little-endian readers and writers, the buffered chunk writer.
#include "formats/riff.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace formats {

namespace {

/// Buffered bytes beyond this go out before more are added.
constexpr std::size_t kBufferLimit = 256 * 1024;
/// Payloads at least this long are written from the caller's memory, not copied.
constexpr std::size_t kDirectPayload = 4096;

}  // namespace

// Bytes outside 0x20..0x7E come out as four characters, so 0x0A reads \x0A; hex[5] holds those and
// the terminator.
std::string FourCC::str() const {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(at(i));
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s;
}

bool sameFourCCIgnoringCase(FourCC a, FourCC b) {
    for (int i = 0; i < 4; ++i) {
        // The casts matter because std::tolower is undefined for negative values, which a signed
        // char gives from 0x80 up.
        if (std::tolower(static_cast<unsigned char>(a.at(i))) !=
            std::tolower(static_cast<unsigned char>(b.at(i))))
            return false;
    }
    return true;
}

// Overrun is sticky: a failed request moves the position to the end, and later calls return null
// whatever their size. Comparing n with remaining() avoids overflow in pos_ + n.
const std::uint8_t* ByteReader::take(std::size_t n) {
    if (overrun_ || n > remaining()) {
        overrun_ = true;
        pos_ = bytes_.size();
        return nullptr;
    }
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
}

// A zero may be real data or an overrun, so the value alone cannot tell them apart; the wider
// reads behave alike.
std::uint8_t ByteReader::u8() {
    const auto* p = take(1);
    return p ? *p : 0;
}
std::uint16_t ByteReader::u16() {
    const auto* p = take(2);
    return p ? loadLe16(p) : 0;
}
std::uint32_t ByteReader::u32() {
    const auto* p = take(4);
    return p ? loadLe32(p) : 0;
}
std::uint64_t ByteReader::u64() {
    const auto* p = take(8);
    return p ? loadLe64(p) : 0;
}
void ByteReader::skip(std::size_t n) { take(n); }

RiffWriter::RiffWriter(ByteSink& sink, std::uint64_t position)
    : sink_(sink), bufferStart_(position) {
    buffer_.reserve(kBufferLimit);
}

// Appends without flushing, so callers decide when the buffer goes out. After a failure the bytes
// are dropped.
void RiffWriter::write(ConstBytes b) {
    if (!status_) return;
    buffer_.insert(buffer_.end(), b.begin(), b.end());
}

void RiffWriter::flushIfFull() {
    // The result can be ignored because flush() keeps it in status_, which later writes check.
    if (buffer_.size() >= kBufferLimit) (void)flush();
}

// A failed write leaves the buffer and its start offset unchanged, and the error stays until
// recover().
Status RiffWriter::flush() {
    if (!status_) return status_;
    if (buffer_.empty()) return {};
    status_ = sink_.writeAt(bufferStart_, buffer_);
    if (status_) {
        bufferStart_ += buffer_.size();
        buffer_.clear();
    }
    return status_;
}

// Discards unwritten bytes as well as the error; appending resumes at the given position.
void RiffWriter::recover(std::uint64_t position) {
    buffer_.clear();
    bufferStart_ = position;
    status_ = {};
}

RiffWriter::Mark RiffWriter::beginChunk(FourCC id) {
    const Mark m{position()};
    fourcc(id);
    u32(0);  // the size, set by end()
    return m;
}

// The form type follows the header, so end() counts its four bytes in the chunk size.
RiffWriter::Mark RiffWriter::beginRiff(FourCC form) {
    const Mark m = beginChunk(kRiff);
    fourcc(form);
    return m;
}

RiffWriter::Mark RiffWriter::beginList(FourCC type) {
    const Mark m = beginChunk(kList);
    fourcc(type);
    return m;
}

// Close nested chunks innermost first, since the size runs to the current position. With a mark at
// 100 and 5 payload bytes, the position is 113: size 5 goes to offset 104 and a pad byte, not
// counted, to 113.
void RiffWriter::end(Mark mark) {
    if (!status_) return;
    const std::uint64_t size = position() - mark.offset - kChunkHeaderSize;
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        status_ = Status::error("RIFF chunk larger than 4 GiB", 0);
        return;
    }
    if (size & 1) u8(0);
    patchU32(mark.offset + 4, static_cast<std::uint32_t>(size));
    flushIfFull();
}

void RiffWriter::chunk(FourCC id, ConstBytes payload) {
    if (!status_) return;
    // The limit is one lower so that an odd payload plus its pad byte still fits 32 bits.
    if (payload.size() > std::numeric_limits<std::uint32_t>::max() - 1) {
        status_ = Status::error("RIFF chunk larger than 4 GiB", 0);
        return;
    }
    fourcc(id);
    u32(static_cast<std::uint32_t>(payload.size()));
    static constexpr std::uint8_t kPad[1] = {0};
    const ConstBytes pad(kPad, payload.size() & 1);
    if (payload.size() < kDirectPayload) {
        write(payload);
        write(pad);
        flushIfFull();
        return;
    }
    // The buffer ends with this chunk's header, so it must precede the payload.
    const ConstBytes parts[] = {buffer_, payload, pad};
    status_ = sink_.writeAt(bufferStart_, parts);
    if (status_) {
        bufferStart_ += buffer_.size() + payload.size() + pad.size();
        buffer_.clear();
    }
}

void RiffWriter::bytes(ConstBytes b) {
    write(b);
    flushIfFull();
}
void RiffWriter::zeros(std::size_t n) {
    if (!status_) return;
    buffer_.insert(buffer_.end(), n, 0);
    flushIfFull();
}

void RiffWriter::patch(std::uint64_t offset, ConstBytes bytes) {
    if (!status_) return;
    if (offset >= bufferStart_ && offset + bytes.size() <= position()) {
        std::copy(bytes.begin(), bytes.end(),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(offset - bufferStart_));
        return;
    }
    // Flushing first keeps stale buffered bytes from later overwriting a patch that reaches into
    // the buffer.
    if (!flush()) return;
    status_ = sink_.writeAt(offset, bytes);
}

}  // namespace formats
