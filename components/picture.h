/// Thumbnail pictures: the decode size a picture needs, brightness and deinterlacing as the
/// engine's snapshots apply them, and JPEG files written whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/av/dv_picture.h"
#include "formats/dv_frame.h"

namespace kt::components {

/// A 24-bit picture laid out as the engine keeps snapshots: blue, green, red; rows bottom-up
/// (stored row 0 is the bottom line); each row padded to a multiple of four bytes.
struct Picture {
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    std::vector<std::uint8_t> bytes;

    /// A black picture of width x height.
    static Picture Make(int width, int height);
    std::uint8_t* row(int storedRow) { return bytes.data() + storedRow * stride; }
    const std::uint8_t* row(int storedRow) const { return bytes.data() + storedRow * stride; }
};

/// The smallest decode of a frame of `system` sufficient for a width x height picture: the
/// decoder's deepest lowres level whose picture (720 x lines, halved per level) is still at
/// least twice the target each way; full size for larger targets.
formats::DvDecodeSize DecodeSizeFor(int width, int height, const formats::DvSystem& system);

/// Adds `offset` to every colour byte, held to 0..255; the row padding is left alone.
void AdjustBrightness(Picture& picture, int offset);

/// Line averaging of a picture of more than two rows: every odd stored row that has a row on
/// both sides becomes the sum of its neighbours, each halved first (rounded down). Even stored
/// rows never change; with an even height the top row (the last stored) keeps its bytes.
void Deinterlace(Picture& picture);

/// Writes the picture as a baseline JPEG of `quality` (held to 1..100) at `path`: into a new
/// file beside it, then renamed over it, so `path` holds either its old contents or the whole
/// picture. A library error ends the write (never the process); false with the reason.
bool WriteJpegFile(const std::string& path, const Picture& picture, int quality,
                   std::string* error);

}  // namespace kt::components
