/// Window geometry and drawing: client rectangles, device contexts of windows, of the screen and
/// in memory, DIB sections and screen-compatible bitmaps, BitBlt and GetDIBits.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"
#include "platform/window/bitmap.h"

/// A device context: a 32-bit value in the process-wide drawing-object table (0 = none).
using HDC = std::uint32_t;
/// A bitmap, in the same table.
using HBITMAP = std::uint32_t;
/// Any object of that table (a bitmap, for SelectObject, DeleteObject and GetObject).
using HGDIOBJ = std::uint32_t;

/// What GetObject tells of any bitmap.
struct BITMAP {
    LONG bmType;  ///< 0
    LONG bmWidth;
    LONG bmHeight;      ///< always positive
    LONG bmWidthBytes;  ///< bytes per stored row
    WORD bmPlanes;      ///< 1
    WORD bmBitsPixel;
    void* bmBits;  ///< the pixels of a DIB section; null for a compatible bitmap
};

/// What GetObject tells of a DIB section, given room for it.
struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;  ///< the header it was made from, biSizeImage filled in
    DWORD dsBitfields[3];     ///< 0: BI_RGB only
    void* dshSection;         ///< null: sections are never file mappings here
    DWORD dsOffset;
};

inline constexpr UINT DIB_RGB_COLORS = 0;
/// The one raster operation offered: the source pixels replace the destination's.
inline constexpr DWORD SRCCOPY = 0x00CC0020;

// Pixels are 24 bits (blue, green, red) or 32 bits (blue, green, red, unused) in rows padded to
// 4 bytes. The screen, every window and every compatible bitmap are 32 bits per pixel; there is no
// monochrome, and a memory DC's initial 1 x 1 bitmap is of the screen's format too, so a bitmap
// made compatible with a fresh memory DC is a colour one.
//
// All calls may come from any thread. A window's client area keeps what is drawn on it (zeros at
// first); when a VideoSurface is bound to the window (platform/window/surface.h), every drawing
// onto the window's DC also presents the whole client area to it.
extern "C" {
/// The client area of the window: 0, 0, width, height, as its owner set it with
/// kt::window::SetClientSize (0 x 0 until then); the screen's size for the desktop window.
/// FALSE for a handle that is not a window or a null rect.
PLATFORM_API BOOL GetClientRect(HWND hwnd, RECT* rect);
/// The desktop window: a window (it answers IsWindow) whose DC is the screen.
PLATFORM_API HWND GetDesktopWindow();

/// A DC that draws on the window's client area (the screen for 0 or the desktop window); 0 for a
/// handle that is not a window. Give it back with ReleaseDC.
PLATFORM_API HDC GetDC(HWND hwnd);
/// 1 when hdc came from GetDC(hwnd) and is now gone; 0 otherwise (nothing changes).
PLATFORM_API int ReleaseDC(HWND hwnd, HDC hdc);
/// A memory DC compatible with the screen, holding a 1 x 1 stock bitmap until one is selected.
/// hdc (0 = the screen) must be a DC; 0 otherwise.
PLATFORM_API HDC CreateCompatibleDC(HDC hdc);
/// Deletes a memory DC; its bitmap is then free to select elsewhere or delete. FALSE for a DC
/// from GetDC (ReleaseDC it) and for anything else.
PLATFORM_API BOOL DeleteDC(HDC hdc);

/// A bitmap whose pixels the caller reaches at *bits: BI_RGB, 24 or 32 bits, biWidth above 0,
/// biHeight not 0 (positive: rows stored bottom-up; negative: top-down), biPlanes 1, at most
/// 2^31 - 1 bytes; zeroed. usage DIB_RGB_COLORS, section null. hdc is not needed (0 will do)
/// but must be a DC when given. On failure 0, and *bits (when given) is null.
PLATFORM_API HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits,
                                      void* section, DWORD offset);
/// A zeroed bitmap of the screen's format, width x height (a side of 0 gives 1 x 1, a negative
/// one 0, as does a size past 2^31 - 1 bytes). hdc must be a DC.
PLATFORM_API HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
/// Selects a bitmap into a memory DC and returns the one it held, to select back before the
/// DC is deleted. 0 (nothing changes) for a DC from GetDC, for something other than a bitmap, and
/// for a bitmap selected into another DC (the stock bitmap may be in any number).
PLATFORM_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
/// Deletes a bitmap. FALSE, and the bitmap stays, while it is selected into a DC or belongs to
/// the clipboard; TRUE without effect for the stock bitmap.
PLATFORM_API BOOL DeleteObject(HGDIOBJ object);
/// A bitmap's description: with out null, the bytes it needs (sizeof(DIBSECTION) for a DIB
/// section, sizeof(BITMAP) otherwise); else as much as size holds of the two, and the bytes
/// written. 0 for anything but a bitmap or when size is below sizeof(BITMAP).
PLATFORM_API int GetObject(HGDIOBJ object, int size, void* out);

/// Copies width x height pixels from src at xSrc, ySrc to dst at x, y (SRCCOPY only). Both
/// rectangles are clipped to their surfaces, and only pixels inside both are copied: the rest of
/// the destination keeps what it had. Overlapping copies within one surface are exact. A
/// negative extent, a raster operation other than SRCCOPY or a handle that is not a DC fails.
PLATFORM_API BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc,
                         DWORD rop);
/// Reads up to `lines` scan lines of the bitmap, from `start` on, into bits in the format of
/// info->bmiHeader: BI_RGB, 24 or 32 bits, biWidth the bitmap's width; a positive biHeight asks
/// for rows bottom-up with scan lines counted from the bottom, a negative one top-down from the
/// top. Returns the lines copied. With bits null, fills in the header instead (the bitmap's
/// width, height and, when biBitCount is 0, depth; biSizeImage for that depth) and returns the
/// height. hdc must be a DC; the bitmap may be selected into one. 0 on any failure.
PLATFORM_API int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void* bits,
                           BITMAPINFO* info, UINT usage);
}

namespace kt::window {

/// A picture handed out of the drawing layer: 32 bits per pixel (blue, green, red, 255), rows of
/// width * 4 bytes, the top row first: QImage::Format_RGB32 on a little-endian machine.
struct Image {
    LONG width = 0;
    LONG height = 0;
    std::vector<BYTE> pixels;

    bool empty() const { return width <= 0 || height <= 0; }
};

/// Sets the client size of a window (its owner's widget calls this as it is laid out and
/// resized): what is drawn keeps its place, new area is black. False for a handle that is not a
/// window, the desktop window (see SetScreenSize) and negative sides.
PLATFORM_API bool SetClientSize(HWND hwnd, LONG width, LONG height);
/// The size of the screen (1920 x 1080 until set): the desktop window's client area. False for
/// sides below 1.
PLATFORM_API bool SetScreenSize(LONG width, LONG height);
/// What the window's client area shows, as drawn through its DCs (the screen for the desktop
/// window); empty for a handle that is not a window, a 0 x 0 client area and one too large to
/// copy (past 2^31 - 1 bytes, where drawing on it fails too).
PLATFORM_API Image WindowImage(HWND hwnd);
/// The pixels of a bitmap; empty for a handle that is not one.
PLATFORM_API Image BitmapImage(HBITMAP bitmap);

namespace detail {
// For the clipboard (platform/window/clipboard.cpp) only.

/// Marks the bitmap as the clipboard's: DeleteObject refuses it from now on. False for a handle
/// that is not a bitmap, the stock bitmap, one selected into a DC or one the clipboard has.
bool AdoptForClipboard(HBITMAP bitmap);
/// Deletes a bitmap the clipboard had; one still selected into a DC goes when it leaves the DC.
void DropFromClipboard(HBITMAP bitmap);

}  // namespace detail
}  // namespace kt::window
