/// Tests of the clipboard: who may open, empty and fill it, its ownership of bitmaps, and the
/// sink to the system clipboard.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/window/clipboard.h"
#include "platform/window/gdi.h"
#include "platform/window/tests/simulated_loop.h"
#include "platform/window/window.h"

namespace kt::window {
namespace {

// Exercises the clipboard through its public calls, with two windows competing to open and own it.
// Each test starts from a reset clipboard and builds small bitmaps filled with one byte value, so
// that a picture can be recognised by its first pixel. Bitmap lifetime is observed from outside,
// by asking whether a handle still describes a bitmap. The usual order is open, empty, set, close:
// emptying makes the opener's window the owner, and closing reports changes to the sink.
class ClipboardTest : public testing::SimulatedLoop {
protected:
    void SetUp() override {
        SimulatedLoop::SetUp();
        ResetClipboard();
    }
    void TearDown() override {
        // The sink goes first: one set by a test may capture that test's local variables, which
        // are already gone when this runs.
        SetSystemClipboardSink({});
        ResetClipboard();
    }

    /// A 32-bit bitmap of width x height whose every byte is `value`.
    static HBITMAP Bitmap(LONG width, LONG height, BYTE value) {
        BITMAPINFO info{};
        // The negative height asks for top-down rows. At 32 bits a row needs no padding, so the
        // memset below covers the whole bitmap: 4 x 2 pixels are 32 bytes.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        const HBITMAP bitmap = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        // An ASSERT cannot be used in a function that returns a value, so the check goes on and
        // the null test guards the fill.
        EXPECT_NE(bitmap, 0u);
        if (bits) std::memset(bits, value, std::size_t(width) * height * 4);
        return bitmap;
    }
    static bool Exists(HBITMAP bitmap) {
        BITMAP b{};
        return GetObject(bitmap, sizeof b, &b) != 0;
    }
    /// Places the bitmap as `owner` would: open, empty, set, close.
    static bool Place(HWND owner, HBITMAP bitmap) {
        if (!OpenClipboard(owner)) return false;
        const bool placed = EmptyClipboard() && SetClipboardData(CF_BITMAP, bitmap) == bitmap;
        // CloseClipboard stands first so that it runs even when placing was refused; otherwise the
        // clipboard would stay open for the steps that follow.
        return CloseClipboard() && placed;
    }

    MessageWindow owner{&DefWindowProc};
    MessageWindow other{&DefWindowProc};
};

TEST_F(ClipboardTest, OneOpenerAtATimeAndOnlyTheOwnerPlacesData) {
    const HBITMAP bitmap = Bitmap(4, 2, 0x11);
    EXPECT_EQ(SetClipboardData(CF_BITMAP, bitmap), 0u) << "not open";
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_FALSE(OpenClipboard(0x12345)) << "not a window";

    ASSERT_TRUE(OpenClipboard(owner.hWnd()));
    // Opening again is not counted: the single CloseClipboard further down undoes both calls, as
    // the "closed" check then shows.
    EXPECT_TRUE(OpenClipboard(owner.hWnd())) << "the same opener again";
    EXPECT_FALSE(OpenClipboard(other.hWnd()));
    EXPECT_FALSE(OpenClipboard(0));
    EXPECT_EQ(SetClipboardData(CF_BITMAP, bitmap), 0u) << "opened, but nobody emptied it";
    // An open clipboard belongs to the thread that opened it, so even the same window handle is
    // refused here. Joining at once keeps the checks in order.
    std::thread([&] {
        EXPECT_FALSE(OpenClipboard(owner.hWnd())) << "open on another thread";
        EXPECT_FALSE(EmptyClipboard());
        EXPECT_FALSE(CloseClipboard());
    }).join();
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardOwner(), owner.hWnd());
    EXPECT_EQ(SetClipboardData(CF_BITMAP + 1, bitmap), 0u) << "only bitmaps";
    EXPECT_EQ(SetClipboardData(CF_BITMAP, 0), 0u) << "no delayed rendering";
    ASSERT_EQ(SetClipboardData(CF_BITMAP, bitmap), bitmap);
    EXPECT_EQ(GetClipboardData(CF_BITMAP), bitmap);
    ASSERT_TRUE(CloseClipboard());

    // Read back by anyone who opens it; available without opening.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP + 6));
    EXPECT_EQ(GetClipboardData(CF_BITMAP), 0u) << "closed";
    ASSERT_TRUE(OpenClipboard(other.hWnd()));
    EXPECT_EQ(GetClipboardData(CF_BITMAP), bitmap);
    // Opening does not change the owner; without EmptyClipboard, ownership stays with the window
    // that emptied it last.
    EXPECT_EQ(SetClipboardData(CF_BITMAP, Bitmap(1, 1, 0)), 0u) << "other is not the owner";
    ASSERT_TRUE(CloseClipboard());

    // Opened without a window, emptying leaves no owner, so nothing can be placed.
    ASSERT_TRUE(OpenClipboard(0));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardOwner(), 0u);
    const HBITMAP kept = Bitmap(1, 1, 0);
    EXPECT_EQ(SetClipboardData(CF_BITMAP, kept), 0u);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
    EXPECT_FALSE(Exists(bitmap)) << "emptying freed it";
    EXPECT_TRUE(DeleteObject(kept)) << "refused data stays the caller's";
}

TEST_F(ClipboardTest, PlacedBitmapsBelongToTheClipboard) {
    const HBITMAP first = Bitmap(4, 2, 0x11);
    ASSERT_TRUE(Place(owner.hWnd(), first));
    EXPECT_FALSE(DeleteObject(first)) << "the clipboard's now";

    // Read back through a DC: it may be selected to be read, and survives being replaced until
    // it leaves the DC.
    ASSERT_TRUE(OpenClipboard(owner.hWnd()));
    const HBITMAP held = HBITMAP(GetClipboardData(CF_BITMAP));
    ASSERT_TRUE(CloseClipboard());
    const HDC dc = CreateCompatibleDC(0);
    // The DC's initial bitmap is kept so that it can be selected back, which is how the tested
    // bitmaps leave the DC.
    const HGDIOBJ stock = SelectObject(dc, held);
    ASSERT_NE(stock, 0u);
    const HBITMAP second = Bitmap(3, 3, 0x22);
    ASSERT_TRUE(OpenClipboard(owner.hWnd()));
    EXPECT_EQ(SetClipboardData(CF_BITMAP, second), second) << "no need to empty again";
    // The bitmap replaces itself here, so it must not be freed as the old content.
    EXPECT_EQ(SetClipboardData(CF_BITMAP, second), second) << "placing it again changes nothing";
    ASSERT_TRUE(CloseClipboard());
    EXPECT_TRUE(Exists(first)) << "still in the DC";
    EXPECT_EQ(BitmapImage(first).pixels.at(0), 0x11);
    SelectObject(dc, stock);
    EXPECT_FALSE(Exists(first)) << "freed when it left the DC";

    // A selected bitmap is not taken; replacing frees the old one at once.
    const HBITMAP third = Bitmap(2, 2, 0x33);
    SelectObject(dc, third);
    // Place empties the clipboard before the selected bitmap is refused, so second is already
    // freed by this failed attempt.
    EXPECT_FALSE(Place(owner.hWnd(), third));
    SelectObject(dc, stock);
    ASSERT_TRUE(Place(owner.hWnd(), third));
    EXPECT_FALSE(Exists(second));
    EXPECT_TRUE(DeleteDC(dc));
    ResetClipboard();
    EXPECT_FALSE(Exists(third)) << "reset frees it";
}

TEST_F(ClipboardTest, TheSinkSeesEachChangeWhenTheClipboardCloses) {
    std::vector<Image> seen;
    SetSystemClipboardSink([&](const Image& image) { seen.push_back(image); });
    const HBITMAP bitmap = Bitmap(3, 2, 0x44);
    ASSERT_TRUE(OpenClipboard(owner.hWnd()));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_EQ(SetClipboardData(CF_BITMAP, bitmap), bitmap);
    EXPECT_TRUE(seen.empty()) << "not before it closes";
    ASSERT_TRUE(CloseClipboard());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].width, 3);
    EXPECT_EQ(seen[0].height, 2);
    // 3 x 2 pixels of 4 bytes make 24 bytes.
    ASSERT_EQ(seen[0].pixels.size(), 3u * 2 * 4);
    EXPECT_EQ(seen[0].pixels[0], 0x44);
    // The bitmap's own fourth byte is 0x44; the image carries 255 there instead, so this byte
    // shows that the sink gets a converted copy.
    EXPECT_EQ(seen[0].pixels[3], 0xFF) << "opaque, as the system clipboard takes it";

    // Opened and closed without a change: nothing. Emptied: an empty image.
    ASSERT_TRUE(OpenClipboard(other.hWnd()));
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(seen.size(), 1u);
    ASSERT_TRUE(OpenClipboard(other.hWnd()));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(CloseClipboard());
    // Emptying alone counts as a change, even though other placed nothing afterwards.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].empty());
}

TEST_F(ClipboardTest, HeldByAnotherProgramItCannotBeOpened) {
    // Simulates another program holding the clipboard: opening fails with a window and without
    // one, and works again once the flag is cleared.
    SetClipboardHeldElsewhere(true);
    EXPECT_FALSE(OpenClipboard(owner.hWnd()));
    EXPECT_FALSE(OpenClipboard(0));
    SetClipboardHeldElsewhere(false);
    EXPECT_TRUE(OpenClipboard(owner.hWnd()));
    EXPECT_TRUE(CloseClipboard());
}

}  // namespace
}  // namespace kt::window
