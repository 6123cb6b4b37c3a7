/// Tests of the drawing layer: client rectangles, DCs, DIB sections, selection rules, BitBlt with
/// clipping and conversion, GetDIBits, and window DCs drawing on their surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/window/gdi.h"
#include "platform/window/surface.h"
#include "platform/window/tests/simulated_loop.h"
#include "platform/window/window.h"

namespace kt::window {
namespace {

using Gdi = testing::SimulatedLoop;

// Builds an uncompressed, one-plane header. The sign of height passes through unchanged: positive
// means the bottom line comes first in memory, negative the top line. biSizeImage stays 0.
BITMAPINFO Header(LONG width, LONG height, WORD bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bits;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

/// The colour a test picture has at column x, line y (from the top): blue, green, red.
struct Colour {
    BYTE b, g, r;
    bool operator==(const Colour&) const = default;
};
// The colour depends on both coordinates, so a copy shifted by a column or a line shows up. The
// casts wrap at 256. With seed 5, the pixel at x 2, y 1 is blue 2 * 7 + 5 = 19, green 13 + 5 = 18,
// red 2 ^ 1 ^ 5 = 6.
Colour PatternAt(LONG x, LONG y, BYTE seed) {
    return {BYTE(x * 7 + seed), BYTE(y * 13 + seed), BYTE(x ^ y ^ seed)};
}
constexpr Colour kUntouched{0x5A, 0xA5, 0x3C};

/// A DIB section selected into its own memory DC, its pixels reachable by line from the top.
class DibCanvas {
public:
    DibCanvas(LONG width, LONG height, WORD bits)
        : width_(width), height_(height < 0 ? -height : height), bytes_(bits / 8) {
        const BITMAPINFO info = Header(width, height, bits);
        bitmap_ = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        EXPECT_NE(bitmap_, 0u);
        dc_ = CreateCompatibleDC(0);
        previous_ = SelectObject(dc_, bitmap_);
        EXPECT_NE(previous_, 0u);
        // Rows are padded to whole 32-bit units. At 5 pixels of 24 bits, (120 + 31) / 32 = 4 units
        // make 16 bytes: 15 of pixels and 1 of filler.
        stride_ = ((width * bits + 31) / 32) * 4;
        topDown_ = height < 0;
    }
    ~DibCanvas() {
        // DeleteObject refuses a bitmap that is still selected, so the DC's first bitmap goes back
        // in and bitmap_ comes free before it is deleted.
        SelectObject(dc_, previous_);
        EXPECT_TRUE(DeleteDC(dc_));
        EXPECT_TRUE(DeleteObject(bitmap_));
    }
    BYTE* Pixel(LONG x, LONG y) const {
        const LONG row = topDown_ ? y : height_ - 1 - y;
        return static_cast<BYTE*>(bits_) + std::ptrdiff_t(row) * stride_ + x * bytes_;
    }
    Colour At(LONG x, LONG y) const {
        const BYTE* p = Pixel(x, y);
        return {p[0], p[1], p[2]};
    }
    void Set(LONG x, LONG y, Colour c) const {
        BYTE* p = Pixel(x, y);
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        // The fourth byte holds no colour. A value other than 0 makes it visible whether BitBlt
        // clears that byte or copies it along.
        if (bytes_ == 4) p[3] = 0xEE;
    }
    void Fill(BYTE seed) const {
        for (LONG y = 0; y < height_; ++y)
            for (LONG x = 0; x < width_; ++x) Set(x, y, PatternAt(x, y, seed));
    }
    void FillWith(Colour c) const {
        for (LONG y = 0; y < height_; ++y)
            for (LONG x = 0; x < width_; ++x) Set(x, y, c);
    }
    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }
    void* bits() const { return bits_; }
    LONG width() const { return width_; }
    LONG height() const { return height_; }

private:
    LONG width_, height_;
    int bytes_;
    LONG stride_ = 0;
    bool topDown_ = false;
    void* bits_ = nullptr;
    HBITMAP bitmap_ = 0;
    HDC dc_ = 0;
    HGDIOBJ previous_ = 0;
};

Colour ImageAt(const Image& image, LONG x, LONG y) {
    // An Image stores four bytes a pixel, top line first, with no filler between lines.
    const BYTE* p = image.pixels.data() + (std::size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2]};
}

TEST_F(Gdi, ClientRectangles) {
    MessageWindow window(&DefWindowProc);
    RECT r{1, 2, 3, 4};
    ASSERT_TRUE(GetClientRect(window.hWnd(), &r));
    EXPECT_EQ(r.right, 0) << "no size until the owner sets one";
    EXPECT_EQ(r.bottom, 0);
    EXPECT_TRUE(SetClientSize(window.hWnd(), 320, 240));
    ASSERT_TRUE(GetClientRect(window.hWnd(), &r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 320);
    EXPECT_EQ(r.bottom, 240);
    EXPECT_FALSE(SetClientSize(window.hWnd(), -1, 10));
    EXPECT_FALSE(GetClientRect(window.hWnd(), nullptr));
    EXPECT_FALSE(GetClientRect(0, &r));
    EXPECT_FALSE(GetClientRect(0x12345, &r));
    EXPECT_FALSE(SetClientSize(0x12345, 10, 10));

    // The desktop is a window as big as the screen; only the screen's size moves it.
    const HWND desktop = GetDesktopWindow();
    EXPECT_TRUE(IsWindow(desktop));
    EXPECT_EQ(GetDesktopWindow(), desktop);
    ASSERT_TRUE(GetClientRect(desktop, &r));
    EXPECT_EQ(r.right, 1920);
    EXPECT_EQ(r.bottom, 1080);
    EXPECT_FALSE(SetClientSize(desktop, 10, 10));
    EXPECT_FALSE(SetScreenSize(0, 768));
    ASSERT_TRUE(SetScreenSize(1024, 768));
    ASSERT_TRUE(GetClientRect(desktop, &r));
    EXPECT_EQ(r.right, 1024);
    EXPECT_EQ(r.bottom, 768);
    // The screen's size outlives this block, and TheDesktopDcIsTheScreen counts on 1920 x 1080, so
    // it is put back.
    ASSERT_TRUE(SetScreenSize(1920, 1080));

    // A destroyed window has no client area any more.
    const HWND gone = CreateMessageWindow(&DefWindowProc);
    ASSERT_TRUE(SetClientSize(gone, 8, 8));
    ASSERT_TRUE(DestroyWindow(gone));
    EXPECT_FALSE(GetClientRect(gone, &r));
    EXPECT_EQ(GetDC(gone), 0u);
}

TEST_F(Gdi, DibSectionsAreMadeOnlyFromUsableHeaders) {
    // Each case gives a header, whether a section is made from it, and the expected bytes per row.
    // 121 pixels of 24 bits take 363 bytes, rounded up to 364; 3 pixels take 9, rounded up to 12.
    // The too-large cases differ in where they pass the limit: 100000 x 100000 in the total,
    // INT_MAX pixels of 32 bits already in a single row.
    const struct {
        const char* what;
        LONG width, height;
        WORD bits;
        DWORD compression = BI_RGB;
        WORD planes = 1;
        UINT usage = DIB_RGB_COLORS;
        bool made;
        LONG stride = 0;
    } cases[] = {
        {"24-bit bottom-up", 121, 7, 24, BI_RGB, 1, DIB_RGB_COLORS, true, 364},
        {"24-bit top-down", 3, -2, 24, BI_RGB, 1, DIB_RGB_COLORS, true, 12},
        {"32-bit", 5, 5, 32, BI_RGB, 1, DIB_RGB_COLORS, true, 20},
        {"no width", 0, 5, 24, BI_RGB, 1, DIB_RGB_COLORS, false},
        {"negative width", -4, 5, 24, BI_RGB, 1, DIB_RGB_COLORS, false},
        {"no height", 5, 0, 24, BI_RGB, 1, DIB_RGB_COLORS, false},
        {"height without a magnitude", 5, INT_MIN, 24, BI_RGB, 1, DIB_RGB_COLORS, false},
        {"16 bits", 5, 5, 16, BI_RGB, 1, DIB_RGB_COLORS, false},
        {"8 bits", 5, 5, 8, BI_RGB, 1, DIB_RGB_COLORS, false},
        {"bit fields", 5, 5, 32, 3, 1, DIB_RGB_COLORS, false},
        {"two planes", 5, 5, 24, BI_RGB, 2, DIB_RGB_COLORS, false},
        {"palette colours", 5, 5, 24, BI_RGB, 1, 1, false},
        {"past 2 GiB", 100000, 100000, 24, BI_RGB, 1, DIB_RGB_COLORS, false},
        {"past 2 GiB in one row", INT_MAX, 1, 32, BI_RGB, 1, DIB_RGB_COLORS, false},
    };
    for (const auto& c : cases) {
        BITMAPINFO info = Header(c.width, c.height, c.bits);
        info.bmiHeader.biCompression = c.compression;
        info.bmiHeader.biPlanes = c.planes;
        // Starts as a non-null value, so that a refused call is seen to set it to null.
        void* bits = reinterpret_cast<void*>(1);
        const HBITMAP bitmap = CreateDIBSection(0, &info, c.usage, &bits, nullptr, 0);
        EXPECT_EQ(bitmap != 0, c.made) << c.what;
        if (!bitmap) {
            EXPECT_EQ(bits, nullptr) << c.what;
            continue;
        }
        const LONG height = c.height < 0 ? -c.height : c.height;
        DIBSECTION section{};
        EXPECT_EQ(GetObject(bitmap, 0, nullptr), int(sizeof(DIBSECTION))) << c.what;
        ASSERT_EQ(GetObject(bitmap, sizeof section, &section), int(sizeof(DIBSECTION))) << c.what;
        EXPECT_EQ(section.dsBm.bmWidth, c.width) << c.what;
        EXPECT_EQ(section.dsBm.bmHeight, height) << c.what;
        EXPECT_EQ(section.dsBm.bmWidthBytes, c.stride) << c.what;
        EXPECT_EQ(section.dsBm.bmBitsPixel, c.bits) << c.what;
        EXPECT_EQ(section.dsBm.bmBits, bits) << c.what;
        // The header keeps the sign of the height, while bmHeight above holds its magnitude: -2
        // here and 2 there for the top-down case.
        EXPECT_EQ(section.dsBmih.biHeight, c.height) << c.what;
        EXPECT_EQ(section.dsBmih.biSizeImage, DWORD(c.stride * height)) << c.what;
        const auto* bytes = static_cast<const BYTE*>(bits);
        EXPECT_TRUE(std::all_of(bytes, bytes + c.stride * height, [](BYTE b) { return b == 0; }))
            << c.what << ": zeroed";
        // A buffer the size of a BITMAP gets that leading part of the DIBSECTION. One byte less is
        // refused with 0, not filled in part.
        BITMAP small{};
        EXPECT_EQ(GetObject(bitmap, sizeof small, &small), int(sizeof(BITMAP))) << c.what;
        EXPECT_EQ(small.bmBits, bits);
        EXPECT_EQ(GetObject(bitmap, sizeof small - 1, &small), 0) << c.what;
        EXPECT_TRUE(DeleteObject(bitmap));
        EXPECT_EQ(GetObject(bitmap, sizeof small, &small), 0) << c.what << ": deleted";
    }
    // A file mapping, a missing header and a handle that is not a DC are refused too.
    BITMAPINFO info = Header(4, 4, 24);
    int mapping = 0;
    EXPECT_EQ(CreateDIBSection(0, &info, DIB_RGB_COLORS, nullptr, &mapping, 0), 0u);
    EXPECT_EQ(CreateDIBSection(0, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(CreateDIBSection(0x77777777, &info, DIB_RGB_COLORS, nullptr, nullptr, 0), 0u);
}

TEST_F(Gdi, CompatibleBitmapsHaveTheScreensFormat) {
    const HDC screen = GetDC(0);
    ASSERT_NE(screen, 0u);
    // A width or height of 0 gives a 1 x 1 bitmap, a negative one gives none, and 100000 x 100000
    // is too large at 4 bytes a pixel.
    const struct {
        int width, height;
        LONG madeWidth, madeHeight;  // 0: refused
    } cases[] = {
        {160, 120, 160, 120}, {0, 50, 1, 1},  {50, 0, 1, 1},
        {-1, 50, 0, 0},       {50, -1, 0, 0}, {100000, 100000, 0, 0},
    };
    for (const auto& c : cases) {
        const HBITMAP bitmap = CreateCompatibleBitmap(screen, c.width, c.height);
        ASSERT_EQ(bitmap != 0, c.madeWidth != 0) << c.width << "x" << c.height;
        if (!bitmap) continue;
        BITMAP b{};
        EXPECT_EQ(GetObject(bitmap, 0, nullptr), int(sizeof(BITMAP)));
        ASSERT_EQ(GetObject(bitmap, sizeof(DIBSECTION), &b), int(sizeof(BITMAP)));
        EXPECT_EQ(b.bmWidth, c.madeWidth);
        EXPECT_EQ(b.bmHeight, c.madeHeight);
        EXPECT_EQ(b.bmBitsPixel, 32);
        EXPECT_EQ(b.bmWidthBytes, c.madeWidth * 4);
        EXPECT_EQ(b.bmBits, nullptr) << "its pixels are the layer's";
        EXPECT_TRUE(DeleteObject(bitmap));
    }
    // A fresh memory DC makes colour bitmaps too; a handle that is not a DC makes none.
    const HDC memory = CreateCompatibleDC(screen);
    // On Windows a fresh memory DC would give a monochrome bitmap here, because its stock bitmap
    // is monochrome; this layer gives 32 bits.
    const HBITMAP fromMemory = CreateCompatibleBitmap(memory, 4, 4);
    BITMAP b{};
    ASSERT_EQ(GetObject(fromMemory, sizeof b, &b), int(sizeof(BITMAP)));
    EXPECT_EQ(b.bmBitsPixel, 32);
    EXPECT_TRUE(DeleteObject(fromMemory));
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_EQ(CreateCompatibleBitmap(0, 4, 4), 0u);
    EXPECT_EQ(CreateCompatibleDC(0x77777777), 0u);
    EXPECT_EQ(ReleaseDC(0, screen), 1);
}

TEST_F(Gdi, SelectionKeepsABitmapInOneDcAndAliveWhileSelected) {
    const HDC a = CreateCompatibleDC(0);
    const HDC b = CreateCompatibleDC(0);
    const HDC screen = GetDC(0);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
    const HBITMAP other = CreateCompatibleBitmap(screen, 8, 8);

    const HGDIOBJ stock = SelectObject(a, bitmap);
    ASSERT_NE(stock, 0u);
    // The same stock handle comes back from both DCs, so the rule that a bitmap sits in one DC at
    // a time does not apply to it.
    EXPECT_EQ(SelectObject(b, other), stock) << "every memory DC starts with the stock bitmap";
    EXPECT_EQ(SelectObject(a, bitmap), bitmap) << "selecting again changes nothing";
    EXPECT_EQ(SelectObject(b, bitmap), 0u) << "already in a";
    EXPECT_FALSE(DeleteObject(bitmap)) << "selected";
    EXPECT_EQ(SelectObject(screen, other), 0u) << "window DCs take no bitmaps";
    EXPECT_EQ(SelectObject(a, b), 0u) << "a DC is not a bitmap";
    EXPECT_FALSE(DeleteObject(a)) << "DCs go with DeleteDC";
    EXPECT_FALSE(DeleteDC(screen)) << "GetDC's DCs go with ReleaseDC";
    EXPECT_EQ(ReleaseDC(0, a), 0) << "not from GetDC";
    // The call reports success but deletes nothing: stock is selected again just below.
    EXPECT_TRUE(DeleteObject(stock)) << "the stock bitmap is never deleted";

    // Selecting the old one back frees the bitmap; deleting the DC frees its bitmap too.
    EXPECT_EQ(SelectObject(a, stock), bitmap);
    // The bitmap refused before is accepted now that a has let it go. other comes out in exchange,
    // which is why it can be deleted next.
    EXPECT_EQ(SelectObject(b, bitmap), other);
    EXPECT_TRUE(DeleteObject(other));
    EXPECT_TRUE(DeleteDC(b));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap)) << "gone";
    EXPECT_EQ(SelectObject(a, bitmap), 0u);
    EXPECT_TRUE(DeleteDC(a));
    EXPECT_FALSE(DeleteDC(a));
    // The handle must be given back with the same window value it was asked for, even though
    // GetDC(0) and the desktop's DC draw on the same screen. The refused call leaves the DC in
    // use, so the next one can release it.
    EXPECT_EQ(ReleaseDC(GetDesktopWindow(), screen), 0) << "GetDC(0), not of the desktop";
    EXPECT_EQ(ReleaseDC(0, screen), 1);
    EXPECT_EQ(ReleaseDC(0, screen), 0);
}

TEST_F(Gdi, BitBltCopiesTheBlockInsideBothSurfaces) {
    // Every case: a 24-bit bottom-up 20 x 10 source, a 32-bit top-down 16 x 12 destination.
    const struct {
        int x, y, width, height, xSrc, ySrc;
    } cases[] = {
        {0, 0, 16, 10, 0, 0},    // the whole overlap
        {3, 2, 5, 4, 7, 1},      // inside both
        {-4, -3, 10, 8, 0, 0},   // starts off the destination
        {2, 1, 10, 8, -5, -2},   // starts off the source
        {12, 9, 10, 10, 15, 6},  // runs off both
        {0, 0, 0, 5, 0, 0},      // nothing
        {20, 0, 5, 5, 0, 0},     // wholly off the destination
        {0, 0, 5, 5, 0, 30},     // wholly off the source
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MIN, INT_MIN},
    };
    DibCanvas source(20, 10, 24);
    source.Fill(1);
    for (const auto& c : cases) {
        // A fresh target for each case, so nothing from an earlier copy can pass for this one's.
        // BitBlt returns true even when clipping leaves nothing to copy.
        DibCanvas target(16, -12, 32);
        target.FillWith(kUntouched);
        ASSERT_TRUE(
            BitBlt(target.dc(), c.x, c.y, c.width, c.height, source.dc(), c.xSrc, c.ySrc, SRCCOPY))
            << c.x << "," << c.y;
        for (LONG y = 0; y < 12; ++y)
            for (LONG x = 0; x < 16; ++x) {
                // Worked out for each pixel in 64 bits, because the case with INT_MAX and INT_MIN
                // would overflow 32-bit arithmetic.
                const std::int64_t sx = std::int64_t(x) - c.x + c.xSrc;
                const std::int64_t sy = std::int64_t(y) - c.y + c.ySrc;
                const bool copied = x >= std::int64_t(c.x) && x - std::int64_t(c.x) < c.width &&
                                    y >= std::int64_t(c.y) && y - std::int64_t(c.y) < c.height &&
                                    sx >= 0 && sx < 20 && sy >= 0 && sy < 10;
                const Colour want = copied ? source.At(LONG(sx), LONG(sy)) : kUntouched;
                ASSERT_EQ(target.At(x, y), want)
                    << "case " << c.x << "," << c.y << " at " << x << "," << y;
                // The unused byte of a copied 32-bit pixel is 0.
                if (copied) {
                    ASSERT_EQ(target.Pixel(x, y)[3], 0);
                }
            }
    }
    // 32 bits back to 24 drops the unused byte; the filler at the row's end stays.
    DibCanvas wide(16, 12, 32);
    wide.Fill(9);
    DibCanvas narrow(5, 3, 24);
    // Row 0 in memory is the bottom one. It takes 16 bytes, of which 5 * 3 = 15 hold pixels, so
    // index 15 is its filler.
    static_cast<BYTE*>(narrow.bits())[15] = 0x77;  // the filler byte of the bottom row
    ASSERT_TRUE(BitBlt(narrow.dc(), 0, 0, 5, 3, wide.dc(), 1, 1, SRCCOPY));
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 5; ++x) EXPECT_EQ(narrow.At(x, y), wide.At(x + 1, y + 1));
    EXPECT_EQ(static_cast<BYTE*>(narrow.bits())[15], 0x77);

    // What fails: other raster operations, negative extents, handles that are not DCs.
    EXPECT_FALSE(BitBlt(narrow.dc(), 0, 0, 5, 3, wide.dc(), 0, 0, 0x00EE0086));  // SRCPAINT
    EXPECT_FALSE(BitBlt(narrow.dc(), 0, 0, -5, 3, wide.dc(), 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(narrow.dc(), 0, 0, 5, 3, 0, 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(narrow.bitmap(), 0, 0, 5, 3, wide.dc(), 0, 0, SRCCOPY));
}

TEST_F(Gdi, BitBltWithinOneSurfaceIsExactWhenBlocksOverlap) {
    // The offsets cover moves in both directions along both axes. A plain forward copy with dx = 1
    // would read pixels it had just written and smear column 0 across the row; the result must
    // look as if the source had been read in full first.
    for (const auto& [dx, dy] : {std::pair{1, 1}, {-2, 0}, {0, -3}, {3, -1}}) {
        DibCanvas canvas(12, 9, 24);
        canvas.Fill(4);
        // A twin with the same pattern keeps the old pixels, because the copy overwrites its own
        // source. Where the moved block does not reach, the canvas keeps what it had.
        DibCanvas before(12, 9, 24);
        before.Fill(4);
        ASSERT_TRUE(BitBlt(canvas.dc(), dx, dy, 12, 9, canvas.dc(), 0, 0, SRCCOPY));
        for (LONG y = 0; y < 9; ++y)
            for (LONG x = 0; x < 12; ++x) {
                const LONG sx = x - dx, sy = y - dy;
                const bool moved = sx >= 0 && sx < 12 && sy >= 0 && sy < 9;
                ASSERT_EQ(canvas.At(x, y), moved ? before.At(sx, sy) : before.At(x, y))
                    << dx << "," << dy << " at " << x << "," << y;
            }
    }
}

TEST_F(Gdi, GetDIBitsReadsScanLinesInTheAskedLayout) {
    const HDC screen = GetDC(0);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, 7, 5);
    {
        DibCanvas source(7, 5, 24);
        source.Fill(3);
        const HDC memory = CreateCompatibleDC(screen);
        const HGDIOBJ old = SelectObject(memory, bitmap);
        ASSERT_TRUE(BitBlt(memory, 0, 0, 7, 5, source.dc(), 0, 0, SRCCOPY));
        // Windows asks that a bitmap not be selected in a DC when GetDIBits reads it.
        SelectObject(memory, old);
        DeleteDC(memory);
    }
    // Asked without a buffer: the header is filled in.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // A bit count of 0 asks for the bitmap's own format: 7 * 4 bytes by 5 lines. With the count
    // set to 24 the call reports the size for that layout instead, with 21 bytes a row rounded up
    // to 24.
    EXPECT_EQ(GetDIBits(screen, bitmap, 0, 5, nullptr, &info, DIB_RGB_COLORS), 5);
    EXPECT_EQ(info.bmiHeader.biWidth, 7);
    EXPECT_EQ(info.bmiHeader.biHeight, 5);
    EXPECT_EQ(info.bmiHeader.biBitCount, 32);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 7u * 4 * 5);
    info.bmiHeader.biBitCount = 24;
    EXPECT_EQ(GetDIBits(screen, bitmap, 0, 5, nullptr, &info, DIB_RGB_COLORS), 5);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 24u * 5);

    const struct {
        LONG height;  // sign: bottom-up or top-down
        WORD bits;
        UINT start, lines;
        int copied;
        LONG firstLine;  // from the top, of the buffer's first row; rows then go up or down
    } cases[] = {
        {5, 24, 0, 5, 5, 4},    // bottom-up: row 0 is the bottom line
        {-5, 24, 0, 5, 5, 0},   // top-down
        {5, 32, 1, 2, 2, 3},    // scan lines 1 and 2 from the bottom
        {-5, 32, 3, 10, 2, 3},  // lines 3 and 4 from the top; the count is limited
        {5, 24, 5, 1, 0, 0},    // past the last line
        {5, 24, 0, 0, 0, 0},    // no lines asked
    };
    for (const auto& c : cases) {
        BITMAPINFO want = Header(7, c.height, c.bits);
        const std::size_t stride = ((7 * c.bits + 31) / 32) * 4;
        // Room for all 5 lines, marked with 0xCD so that a write beyond the copied lines shows up.
        // The filler bytes of copied rows are not checked.
        std::vector<BYTE> buffer(stride * 5, 0xCD);
        ASSERT_EQ(GetDIBits(screen, bitmap, c.start, c.lines, buffer.data(), &want, DIB_RGB_COLORS),
                  c.copied)
            << c.height << " " << c.start;
        for (int k = 0; k < c.copied; ++k) {
            const LONG line = c.height > 0 ? c.firstLine - k : c.firstLine + k;
            for (LONG x = 0; x < 7; ++x) {
                const BYTE* p = buffer.data() + k * stride + x * (c.bits / 8);
                ASSERT_EQ((Colour{p[0], p[1], p[2]}), PatternAt(x, line, 3))
                    << c.height << " row " << k << " x " << x;
            }
        }
        for (std::size_t i = c.copied * stride; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xCD) << "nothing past the lines copied";
    }
    // Another width, depth or compression, a missing DC and palette colours are refused.
    std::vector<BYTE> buffer(32 * 5);
    for (BITMAPINFO wrong : {Header(6, 5, 24), Header(7, 5, 16), Header(7, 5, 8)})
        EXPECT_EQ(GetDIBits(screen, bitmap, 0, 5, buffer.data(), &wrong, DIB_RGB_COLORS), 0);
    BITMAPINFO right = Header(7, 5, 24);
    EXPECT_EQ(GetDIBits(0, bitmap, 0, 5, buffer.data(), &right, DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(screen, bitmap, 0, 5, buffer.data(), &right, 1), 0);
    EXPECT_EQ(GetDIBits(screen, screen, 0, 5, buffer.data(), &right, DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(screen, bitmap, 0, 5, buffer.data(), nullptr, DIB_RGB_COLORS), 0);
    EXPECT_TRUE(DeleteObject(bitmap));
    ReleaseDC(0, screen);
}

TEST_F(Gdi, WindowDcsDrawOnTheClientAreaAndItsSurface) {
    MessageWindow window(&DefWindowProc);
    const HWND hwnd = window.hWnd();
    auto surface = std::make_shared<kt::window::TestSurface>();
    kt::window::BindVideoSurface(hwnd, surface);
    DibCanvas picture(30, 20, 24);
    picture.Fill(5);

    // Before the owner sets a size everything is clipped away.
    const HDC dc = GetDC(hwnd);
    ASSERT_NE(dc, 0u);
    // Clipped to nothing, the copy still succeeds but presents no frame, so the first frame
    // counted below comes from the next copy.
    EXPECT_TRUE(BitBlt(dc, 0, 0, 30, 20, picture.dc(), 0, 0, SRCCOPY));
    EXPECT_TRUE(WindowImage(hwnd).empty());
    EXPECT_EQ(surface->FrameCount(), 0);

    ASSERT_TRUE(SetClientSize(hwnd, 24, 16));
    ASSERT_TRUE(BitBlt(dc, 4, 2, 30, 20, picture.dc(), 0, 0, SRCCOPY));
    const Image shown = WindowImage(hwnd);
    ASSERT_EQ(shown.width, 24);
    ASSERT_EQ(shown.height, 16);
    for (LONG y = 0; y < 16; ++y)
        for (LONG x = 0; x < 24; ++x) {
            // The 30 x 20 picture placed at (4, 2) is cut to 20 x 14 by the 24 x 16 client area.
            // The strips to its left and above it stay black.
            const bool drawn = x >= 4 && y >= 2;
            ASSERT_EQ(ImageAt(shown, x, y), drawn ? picture.At(x - 4, y - 2) : (Colour{0, 0, 0}))
                << x << "," << y;
        }
    // The surface gets the whole client area, as the window shows it.
    ASSERT_EQ(surface->FrameCount(), 1);
    const auto presented = surface->LastPicture();
    ASSERT_EQ(presented.width, 24);
    ASSERT_EQ(presented.height, 16);
    ASSERT_EQ(presented.bitsPerPixel, 32);
    for (LONG y = 0; y < 16; ++y)
        ASSERT_EQ(std::memcmp(presented.Line(y), shown.pixels.data() + y * 24 * 4, 24 * 4), 0)
            << "line " << y;

    // A window DC reads back what it shows.
    DibCanvas copy(24, 16, 32);
    ASSERT_TRUE(BitBlt(copy.dc(), 0, 0, 24, 16, dc, 0, 0, SRCCOPY));
    EXPECT_EQ(copy.At(10, 10), picture.At(6, 8));

    // Resizing keeps what is drawn in place and adds black.
    ASSERT_TRUE(SetClientSize(hwnd, 40, 8));
    const Image resized = WindowImage(hwnd);
    ASSERT_EQ(resized.width, 40);
    EXPECT_EQ(ImageAt(resized, 10, 5), picture.At(6, 3));
    EXPECT_EQ(ImageAt(resized, 30, 5), (Colour{0, 0, 0}));

    // A client area too large to hold refuses drawing and shows nothing, without harm.
    ASSERT_TRUE(SetClientSize(hwnd, 100000, 100000));
    EXPECT_FALSE(BitBlt(dc, 0, 0, 4, 4, picture.dc(), 0, 0, SRCCOPY));
    EXPECT_TRUE(WindowImage(hwnd).empty());
    const LONGLONG presentedSoFar = surface->FrameCount();
    ASSERT_TRUE(SetClientSize(hwnd, 40, 8));
    EXPECT_EQ(ImageAt(WindowImage(hwnd), 10, 5), (Colour{0, 0, 0})) << "what was drawn is gone";
    EXPECT_EQ(surface->FrameCount(), presentedSoFar);

    // Once the window is gone its DC draws nothing; the DC is still given back.
    kt::window::BindVideoSurface(hwnd, nullptr);
    const HWND other = CreateMessageWindow(&DefWindowProc);
    const HDC otherDc = GetDC(other);
    ASSERT_TRUE(DestroyWindow(other));
    EXPECT_FALSE(BitBlt(otherDc, 0, 0, 4, 4, picture.dc(), 0, 0, SRCCOPY));
    // A DC goes back under its own window's handle, even when that window is already destroyed.
    EXPECT_EQ(ReleaseDC(hwnd, otherDc), 0) << "another window's";
    EXPECT_EQ(ReleaseDC(other, otherDc), 1);
    EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
    EXPECT_EQ(GetDC(0x12345), 0u);
}

TEST_F(Gdi, TheDesktopDcIsTheScreen) {
    const HWND desktop = GetDesktopWindow();
    const HDC viaDesktop = GetDC(desktop);
    const HDC viaNull = GetDC(0);
    DibCanvas picture(8, 8, 24);
    picture.Fill(6);
    // Clipped at the screen's bottom right corner: its last pixel is the picture's (4, 4).
    ASSERT_TRUE(BitBlt(viaDesktop, 1915, 1075, 8, 8, picture.dc(), 0, 0, SRCCOPY));
    DibCanvas back(10, 5, 24);
    back.FillWith(kUntouched);
    // The copy starts 5 columns left of the picture, so screen column 1915 becomes column 5 here
    // and the corner (1919, 1079) becomes (9, 4). The black at (0, 0) needs a screen that earlier
    // tests have not drawn on there.
    ASSERT_TRUE(BitBlt(back.dc(), 0, 0, 10, 5, viaNull, 1910, 1075, SRCCOPY));
    EXPECT_EQ(back.At(0, 0), (Colour{0, 0, 0})) << "not drawn on yet";
    EXPECT_EQ(back.At(5, 0), picture.At(0, 0));
    EXPECT_EQ(back.At(9, 4), picture.At(4, 4));
    const Image screen = WindowImage(desktop);
    ASSERT_EQ(screen.width, 1920);
    ASSERT_EQ(screen.height, 1080);
    EXPECT_EQ(ImageAt(screen, 1919, 1079), picture.At(4, 4));
    EXPECT_EQ(ReleaseDC(desktop, viaDesktop), 1);
    EXPECT_EQ(ReleaseDC(0, viaNull), 1);
    ASSERT_TRUE(SetScreenSize(1920, 1080));  // a fresh, black screen for later tests
}

TEST_F(Gdi, ObjectsMayBeUsedFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 100; ++i) {
                // Widths run from 16 to 19, with 32 bits for even t and 24 for odd t, so the
                // threads use different strides: 17 pixels of 24 bits take 52 bytes a row, 51 plus
                // 1 of filler.
                const BITMAPINFO info = Header(16 + t, 8, t % 2 ? 24 : 32);
                void* bits = nullptr;
                const HBITMAP a = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
                const int bitCount = info.bmiHeader.biBitCount;
                // Every byte gets the same value, so the check below needs just one byte, whatever
                // the row order or depth. Each thread has its own value, so pixels taken from
                // another thread's bitmap would show.
                std::memset(bits, t + 1, std::size_t(8) * (((16 + t) * bitCount + 31) / 32) * 4);
                const HDC screen = GetDC(0);
                const HDC dc = CreateCompatibleDC(screen);
                const HBITMAP b = CreateCompatibleBitmap(screen, 16, 8);
                const HGDIOBJ old = SelectObject(dc, b);
                const HDC source = CreateCompatibleDC(0);
                const HGDIOBJ oldSource = SelectObject(source, a);
                if (!BitBlt(dc, 0, 0, 16, 8, source, 0, 0, SRCCOPY)) ++failures;
                if (BitmapImage(b).pixels[0] != BYTE(t + 1)) ++failures;
                SelectObject(source, oldSource);
                SelectObject(dc, old);
                // Both bitmaps were selected out above, so all four deletions must succeed. The
                // chain stops at the first failure and adds one to the count.
                if (!DeleteDC(source) || !DeleteDC(dc) || !DeleteObject(a) || !DeleteObject(b) ||
                    ReleaseDC(0, screen) != 1)
                    ++failures;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace kt::window
