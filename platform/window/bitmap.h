/// Bitmap types shared by the drawing layer and the media layer: rectangles, the bitmap info
/// header and the row stride of packed RGB pictures.
#pragma once

#include "platform/types.h"

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

inline constexpr DWORD BI_RGB = 0;

struct BITMAPINFOHEADER {
    DWORD biSize;  ///< 40
    LONG biWidth;
    LONG biHeight;  ///< positive: rows bottom-up; negative: top-down
    WORD biPlanes;  ///< 1
    WORD biBitCount;
    DWORD biCompression;  ///< BI_RGB or a FOURCC ('dvsd', 'MJPG')
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

/// The colour table entry of a BITMAPINFO; 24- and 32-bit pictures have none.
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

namespace kt::window {

/// Row stride of a bottom-up or top-down RGB picture: whole 4-byte words per row.
constexpr LONG DibStride(LONG width, int bitsPerPixel) {
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

}  // namespace kt::window
