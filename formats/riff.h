/// RIFF building blocks: FourCCs, little-endian field readers and writers, and a chunk writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/riff_io.h"

namespace formats {

/// A four-character code as stored in a file: the first character in the lowest byte.
struct FourCC {
    std::uint32_t value = 0;
    friend bool operator==(FourCC, FourCC) = default;
    /// The four characters, with bytes outside printable ASCII written as \xNN.
    std::string str() const;
    char at(int i) const { return static_cast<char>((value >> (8 * i)) & 0xFF); }
};

constexpr FourCC fourcc(const char (&s)[5]) {
    return FourCC{static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
                  static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8 |
                  static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16 |
                  static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24};
}

/// Case-insensitive comparison of two codes (handlers are written as "dvsd" and "DVSD").
bool sameFourCCIgnoringCase(FourCC a, FourCC b);

inline constexpr FourCC kRiff = fourcc("RIFF");
inline constexpr FourCC kList = fourcc("LIST");
inline constexpr FourCC kJunk = fourcc("JUNK");

/// Size of a chunk header (ID and 32-bit size) and of a RIFF or LIST header (plus its type).
inline constexpr std::uint32_t kChunkHeaderSize = 8;
inline constexpr std::uint32_t kListHeaderSize = 12;

/// Little-endian loads from a buffer the caller has checked to be long enough.
inline std::uint16_t loadLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t loadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t loadLe64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(loadLe32(p)) | static_cast<std::uint64_t>(loadLe32(p + 4))
                                                         << 32;
}
inline void storeLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void storeLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void storeLe64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

/// The little-endian bytes of an unsigned integer.
template <class T>
std::array<std::uint8_t, sizeof(T)> leBytes(T v) {
    std::array<std::uint8_t, sizeof(T)> b;
    for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}

/// A cursor over bytes that reads little-endian fields. Reading past the end gives zeros and
/// marks the reader as overrun, so a parser checks once at the end instead of at every field.
class ByteReader {
public:
    explicit ByteReader(ConstBytes bytes) : bytes_(bytes) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    FourCC fourcc() { return FourCC{u32()}; }
    void skip(std::size_t n);
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    bool overrun() const { return overrun_; }

private:
    const std::uint8_t* take(std::size_t n);
    ConstBytes bytes_;
    std::size_t pos_ = 0;
    bool overrun_ = false;
};

/// Appends little-endian fields to a byte vector.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) { bytes(leBytes(v)); }
    void u32(std::uint32_t v) { bytes(leBytes(v)); }
    void u64(std::uint64_t v) { bytes(leBytes(v)); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void fourcc(FourCC v) { u32(v.value); }
    void bytes(ConstBytes b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }

private:
    std::vector<std::uint8_t>& out_;
};

/// Writes RIFF chunks to a sink as begin/end pairs: `end` patches the size the header left
/// open and pads the chunk to an even length. Small writes are gathered in a buffer; a large
/// payload leaves together with the buffered bytes before it in one gather write. The first
/// failure sticks: later calls do nothing and `status()` keeps the error.
///
///     auto movi = writer.beginList(fourcc("movi"));
///     writer.chunk(fourcc("00dc"), frame);
///     writer.end(movi);
class RiffWriter {
public:
    /// Where a chunk's header starts; given to `end`.
    struct Mark {
        std::uint64_t offset = 0;
    };

    explicit RiffWriter(ByteSink& sink, std::uint64_t position = 0);

    Mark beginRiff(FourCC form);
    Mark beginList(FourCC type);
    Mark beginChunk(FourCC id);
    /// Sets the size of the chunk begun at `mark` to everything written since, and pads it.
    void end(Mark mark);
    /// A whole chunk: header, payload and pad byte.
    void chunk(FourCC id, ConstBytes payload);

    /// Fields of the open chunk, little-endian.
    void u8(std::uint8_t v) { write(ConstBytes(&v, 1)); }
    void u16(std::uint16_t v) { write(leBytes(v)); }
    void u32(std::uint32_t v) { write(leBytes(v)); }
    void u64(std::uint64_t v) { write(leBytes(v)); }
    void fourcc(FourCC v) { u32(v.value); }
    void bytes(ConstBytes b);
    void zeros(std::size_t n);

    /// Overwrites bytes written earlier. Bytes still buffered are changed in the buffer;
    /// otherwise the buffer is written out first, so the output never holds a size that
    /// covers data it does not have yet.
    void patch(std::uint64_t offset, ConstBytes bytes);
    void patchU32(std::uint64_t offset, std::uint32_t v) { patch(offset, leBytes(v)); }

    /// Writes out the buffer.
    Status flush();
    /// The offset of the next byte to be written.
    std::uint64_t position() const { return bufferStart_ + buffer_.size(); }
    const Status& status() const { return status_; }
    /// After a failure: forgets the buffer and the error and continues at `position`.
    void recover(std::uint64_t position);

private:
    void write(ConstBytes b);
    void flushIfFull();

    ByteSink& sink_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t bufferStart_;
    Status status_;
};

}  // namespace formats
