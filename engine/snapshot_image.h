/// Snapshot pictures of the capture engine: 24-bit DIB pixel buffers, nearest-neighbour scaling,
/// brightness, deinterlacing, and BMP and JPEG files. Pure code apart from the file writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace streva {

/// Bytes per stored row of a 24-bit picture: whole 4-byte words.
constexpr std::size_t SnapshotStride(std::int32_t width) {
    return width <= 0 ? 0 : ((std::size_t(width) * 3 + 3) / 4) * 4;
}

/// The largest pixel buffer a snapshot may hold: its size and the BMP file size (54 bytes more)
/// must fit the 32-bit fields of the BMP headers.
inline constexpr std::uint64_t kMaxSnapshotBytes = 0x7FFFFFFFu - 54;

/// A 24-bit picture as snapshots hold it: bytes blue, green, red; rows bottom-up (row 0 is the
/// bottom line); each row padded to SnapshotStride(width) bytes. An empty picture (a side of 0)
/// has no bytes.
struct SnapshotPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bits;  ///< stride() * height bytes

    std::size_t stride() const { return SnapshotStride(width); }
    bool empty() const { return width <= 0 || height <= 0; }
    std::span<std::uint8_t> row(std::int32_t r) {
        return std::span(bits).subspan(std::size_t(r) * stride(), stride());
    }
    std::span<const std::uint8_t> row(std::int32_t r) const {
        return std::span(bits).subspan(std::size_t(r) * stride(), stride());
    }
};

/// A zero-filled picture of width x height. A side at or below 0 gives the empty picture; none
/// when the pixels would exceed kMaxSnapshotBytes or cannot be allocated.
std::optional<SnapshotPicture> AllocatePicture(std::int32_t width, std::int32_t height);

/// Fills `target` (already sized) from `source` by nearest neighbour: target row i takes source
/// row (i * H) / h, target column j source column (j * W) / w, rows in storage order. Filler
/// bytes are left alone.
void ScaleNearest(const SnapshotPicture& source, SnapshotPicture& target);

/// Adds `offset` to every colour byte, limited to 0 ... 255; filler bytes are left alone.
void AdjustBrightness(SnapshotPicture& picture, std::int32_t offset);

/// Replaces each odd stored row that has rows on both sides by the average of its neighbours,
/// each halved (truncating) before the sum. Pictures of two rows or fewer are left alone.
void Deinterlace(SnapshotPicture& picture);

/// The 14-byte file header and the 40-byte info header of a BMP file holding `picture`,
/// little-endian.
std::array<std::uint8_t, 54> BmpHeaders(const SnapshotPicture& picture);

/// Writes `picture` as a 24-bit bottom-up BMP file, replacing any file at `path`. False when the
/// file cannot be written completely; a partly written file is removed.
bool WriteBmpFile(const std::string& path, const SnapshotPicture& picture);

/// Writes `picture` as a baseline JPEG file with libjpeg at `quality` (limited by the library to
/// 1 ... 100). A file that cannot be opened is reported as "can't open <path>" on standard
/// error. False on any failure (a library error included, which never ends the process); a
/// partly written file is removed.
bool WriteJpegFile(const std::string& path, const SnapshotPicture& picture, int quality);

}  // namespace streva
