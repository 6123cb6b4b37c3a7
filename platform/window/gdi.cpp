/// The drawing-object table: memory, window and screen DCs, bitmaps and their pixels, window
/// client areas, BitBlt and GetDIBits.
#include "platform/window/gdi.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>

#include "platform/window/surface.h"
#include "platform/window/window.h"

namespace {

/// Handles count up from here: well apart from window handles, and positive as a LONG (the
/// engine's interfaces carry DCs as LONG).
constexpr DWORD kFirstHandle = 0x40000000;
/// The largest pixel store, as for the platform's DIB sections.
constexpr std::uint64_t kMaxPixelBytes = 0x7FFFFFFF;
constexpr int kScreenBitsPerPixel = 32;

/// Pixels in rows padded to 4 bytes, stored top-down or bottom-up.
struct PixelStore {
    LONG width = 0;
    LONG height = 0;
    int bitsPerPixel = kScreenBitsPerPixel;
    LONG stride = 0;
    bool topDown = true;
    BYTE* data = nullptr;
    std::unique_ptr<BYTE[]> owned;  // null for a view of someone else's pixels

    int BytesPerPixel() const { return bitsPerPixel / 8; }
    /// Line y counted from the top of the picture.
    BYTE* Line(LONG y) const {
        return data + std::ptrdiff_t(topDown ? y : height - 1 - y) * stride;
    }
};

/// Bytes per row of width pixels, padded to 4 bytes (64-bit arithmetic: any LONG width).
std::uint64_t StrideOf(LONG width, int bitsPerPixel) {
    return ((std::uint64_t(width) * unsigned(bitsPerPixel) + 31) / 32) * 4;
}

/// A store over pixels the caller owns, rows padded to 4 bytes.
PixelStore View(BYTE* data, LONG width, LONG height, int bitsPerPixel, bool topDown) {
    return PixelStore{width,   height, bitsPerPixel, LONG(StrideOf(width, bitsPerPixel)),
                      topDown, data,   nullptr};
}

/// A zeroed store; null for a side below 1, a size past kMaxPixelBytes, or no memory.
std::unique_ptr<PixelStore> NewStore(LONG width, LONG height, int bitsPerPixel, bool topDown) {
    if (width <= 0 || height <= 0) return nullptr;
    const std::uint64_t stride = StrideOf(width, bitsPerPixel);
    if (stride * std::uint64_t(height) > kMaxPixelBytes) return nullptr;
    auto store = std::unique_ptr<PixelStore>(new (std::nothrow) PixelStore);
    if (!store) return nullptr;
    store->owned.reset(new (std::nothrow) BYTE[stride * height]());
    if (!store->owned) return nullptr;
    store->data = store->owned.get();
    store->width = width;
    store->height = height;
    store->bitsPerPixel = bitsPerPixel;
    store->stride = LONG(stride);
    store->topDown = topDown;
    return store;
}

/// Copies a block that lies inside both stores; a null source reads as black. Converts between
/// 24 and 32 bits (the unused byte of a 32-bit pixel becomes 0).
void CopyBlock(const PixelStore* src, LONG sx, LONG sy, const PixelStore& dst, LONG dx, LONG dy,
               LONG width, LONG height) {
    const int dstBytes = dst.BytesPerPixel();
    for (LONG row = 0; row < height; ++row) {
        BYTE* out = dst.Line(dy + row) + std::ptrdiff_t(dx) * dstBytes;
        if (!src) {
            std::memset(out, 0, std::size_t(width) * dstBytes);
            continue;
        }
        const int srcBytes = src->BytesPerPixel();
        const BYTE* in = src->Line(sy + row) + std::ptrdiff_t(sx) * srcBytes;
        if (srcBytes == dstBytes) {
            std::memcpy(out, in, std::size_t(width) * dstBytes);
            continue;
        }
        for (LONG column = 0; column < width; ++column, in += srcBytes, out += dstBytes) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            if (dstBytes == 4) out[3] = 0;
        }
    }
}

/// The part of a width x height block at (x, y) on a surface of extent `size` that also lies
/// at (xSrc, ySrc) inside a source of extent `sourceSize`, along one axis: offsets [first, end).
struct Span {
    LONG first;
    LONG end;
};
Span Clip(LONG at, LONG atSource, LONG extent, LONG size, LONG sourceSize) {
    const std::int64_t first =
        std::max<std::int64_t>({0, -std::int64_t(at), -std::int64_t(atSource)});
    const std::int64_t end = std::min<std::int64_t>(
        {std::int64_t(extent), std::int64_t(size) - at, std::int64_t(sourceSize) - atSource});
    return end > first ? Span{LONG(first), LONG(end)} : Span{0, 0};
}

struct BitmapObject {
    std::unique_ptr<PixelStore> pixels;
    bool dibSection = false;
    BITMAPINFOHEADER header{};  // DIB sections
    HDC selectedInto = 0;       // never set for the stock bitmap
    bool clipboard = false;
    bool deleteWhenFree = false;  // dropped by the clipboard while selected
};

enum class DcKind { Memory, Window, Screen };

struct DcObject {
    DcKind kind = DcKind::Memory;
    HWND window = 0;     // Window and Screen: the handle GetDC was given
    HBITMAP bitmap = 0;  // Memory: the selected bitmap
};

/// A window's client area; its pixels are made when something is first drawn on it.
struct ClientArea {
    LONG width = 0;
    LONG height = 0;
    std::unique_ptr<PixelStore> pixels;
};

struct Gdi {
    std::mutex mutex;
    std::unordered_map<DWORD, BitmapObject> bitmaps;
    std::unordered_map<DWORD, DcObject> dcs;
    DWORD next = kFirstHandle;
    HBITMAP stock = 0;
    std::unordered_map<HWND, ClientArea> windows;
    ClientArea screen{1920, 1080, nullptr};

    std::mutex desktopMutex;  // taken alone: creating the window takes the window table's lock
    HWND desktop = 0;

    Gdi() {
        BitmapObject object;
        object.pixels = NewStore(1, 1, kScreenBitsPerPixel, true);
        stock = NewHandle();
        bitmaps.emplace(stock, std::move(object));
    }

    DWORD NewHandle() {
        DWORD handle;
        do {
            handle = next++;
            if (next == 0) next = kFirstHandle;
        } while (bitmaps.contains(handle) || dcs.contains(handle));
        return handle;
    }

    BitmapObject* Bitmap(HGDIOBJ handle) {
        const auto it = bitmaps.find(handle);
        return it == bitmaps.end() ? nullptr : &it->second;
    }
    DcObject* Dc(HDC handle) {
        const auto it = dcs.find(handle);
        return it == dcs.end() ? nullptr : &it->second;
    }
    bool IsDesktop(HWND hwnd) const { return hwnd != 0 && hwnd == desktop; }

    /// The client area of a live window as known so far (the screen for the desktop window);
    /// null when its owner has not set a size.
    const ClientArea* AreaOf(HWND hwnd) const {
        if (IsDesktop(hwnd)) return &screen;
        const auto it = windows.find(hwnd);
        return it == windows.end() ? nullptr : &it->second;
    }

    /// The client area a window DC draws on; null when the window is gone.
    ClientArea* DrawnArea(const DcObject& dc) {
        if (dc.kind == DcKind::Screen) return &screen;
        if (!IsWindow(dc.window)) return nullptr;
        return &windows[dc.window];
    }

    /// Takes the bitmap out of a memory DC, deleting it when the clipboard has let it go.
    void Deselect(DcObject& dc) {
        BitmapObject* bitmap = Bitmap(dc.bitmap);
        if (bitmap && dc.bitmap != stock) {
            bitmap->selectedInto = 0;
            if (bitmap->deleteWhenFree) bitmaps.erase(dc.bitmap);
        }
        dc.bitmap = 0;
    }
};

Gdi& Table() {
    static Gdi* gdi = new Gdi;  // never destroyed: drawing may go on at exit
    return *gdi;
}

/// The pixels a DC reads and writes, resolved under the table's lock.
struct Target {
    const PixelStore* pixels = nullptr;  // null: an area not drawn on yet, black
    LONG width = 0;
    LONG height = 0;
    ClientArea* area = nullptr;  // window and screen DCs
};

std::optional<Target> TargetOf(Gdi& gdi, HDC hdc) {
    DcObject* dc = gdi.Dc(hdc);
    if (!dc) return std::nullopt;
    if (dc->kind == DcKind::Memory) {
        const BitmapObject* bitmap = gdi.Bitmap(dc->bitmap);
        if (!bitmap || !bitmap->pixels) return std::nullopt;
        return Target{bitmap->pixels.get(), bitmap->pixels->width, bitmap->pixels->height, nullptr};
    }
    ClientArea* area = gdi.DrawnArea(*dc);
    if (!area) return std::nullopt;
    return Target{area->pixels.get(), area->width, area->height, area};
}

/// A store's pixels as an Image; a null store reads as black. Empty when the image would pass
/// kMaxPixelBytes or cannot be allocated.
kt::window::Image ImageOf(const PixelStore* pixels, LONG width, LONG height) {
    kt::window::Image image;
    if (width <= 0 || height <= 0 || StrideOf(width, 32) * std::uint64_t(height) > kMaxPixelBytes)
        return image;
    try {
        image.pixels.resize(std::size_t(width) * 4 * height);
    } catch (const std::bad_alloc&) {
        return image;
    }
    image.width = width;
    image.height = height;
    if (pixels)
        CopyBlock(pixels, 0, 0, View(image.pixels.data(), width, height, 32, true), 0, 0, width,
                  height);
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0xFF;
    return image;
}

/// Presents a window's client area to the surface bound to it.
void Present(kt::window::VideoSurface& surface, const kt::window::Image& image) {
    if (image.empty()) return;
    kt::window::VideoFrame frame;
    frame.width = image.width;
    frame.height = image.height;
    frame.bitsPerPixel = 32;
    frame.stride = image.width * 4;
    frame.bottomUp = false;
    frame.data = image.pixels.data();
    surface.Present(frame);
}

LONG AbsoluteHeight(LONG height) { return height < 0 ? -height : height; }

/// A BI_RGB header of 24 or 32 bits with a usable height; what DIB sections and GetDIBits take.
bool UsableHeader(const BITMAPINFOHEADER& h) {
    return h.biSize >= sizeof(BITMAPINFOHEADER) && h.biCompression == BI_RGB &&
           (h.biBitCount == 24 || h.biBitCount == 32) && h.biHeight != 0 &&
           h.biHeight != std::numeric_limits<LONG>::min();
}

}  // namespace

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    if (!rect || !IsWindow(hwnd)) return FALSE;
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    const ClientArea* area = gdi.AreaOf(hwnd);
    *rect = RECT{0, 0, area ? area->width : 0, area ? area->height : 0};
    return TRUE;
}

HWND GetDesktopWindow() {
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.desktopMutex);
    HWND desktop;
    {
        std::lock_guard tableLock(gdi.mutex);
        desktop = gdi.desktop;
    }
    if (IsWindow(desktop)) return desktop;
    // First use, or someone destroyed it: a window that answers every message with the default.
    desktop = kt::window::CreateMessageWindow(&DefWindowProc);
    std::lock_guard tableLock(gdi.mutex);
    gdi.desktop = desktop;
    return desktop;
}

HDC GetDC(HWND hwnd) {
    if (hwnd != 0 && !IsWindow(hwnd)) return 0;
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    const bool screen = hwnd == 0 || gdi.IsDesktop(hwnd);
    const HDC hdc = gdi.NewHandle();
    gdi.dcs.emplace(hdc, DcObject{screen ? DcKind::Screen : DcKind::Window, hwnd, 0});
    return hdc;
}

int ReleaseDC(HWND hwnd, HDC hdc) {
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    const DcObject* dc = gdi.Dc(hdc);
    if (!dc || dc->kind == DcKind::Memory || dc->window != hwnd) return 0;
    gdi.dcs.erase(hdc);
    return 1;
}

HDC CreateCompatibleDC(HDC hdc) {
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    if (hdc != 0 && !gdi.Dc(hdc)) return 0;
    const HDC created = gdi.NewHandle();
    gdi.dcs.emplace(created, DcObject{DcKind::Memory, 0, gdi.stock});
    return created;
}

BOOL DeleteDC(HDC hdc) {
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    DcObject* dc = gdi.Dc(hdc);
    if (!dc || dc->kind != DcKind::Memory) return FALSE;
    gdi.Deselect(*dc);
    gdi.dcs.erase(hdc);
    return TRUE;
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, void* section,
                         DWORD) {
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section) return 0;
    BITMAPINFOHEADER header = info->bmiHeader;
    if (!UsableHeader(header) || header.biWidth <= 0 || header.biPlanes != 1) return 0;
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    if (hdc != 0 && !gdi.Dc(hdc)) return 0;
    BitmapObject bitmap;
    bitmap.pixels = NewStore(header.biWidth, AbsoluteHeight(header.biHeight), header.biBitCount,
                             header.biHeight < 0);
    if (!bitmap.pixels) return 0;
    header.biSizeImage = DWORD(bitmap.pixels->stride) * DWORD(bitmap.pixels->height);
    bitmap.dibSection = true;
    bitmap.header = header;
    if (bits) *bits = bitmap.pixels->data;
    const HBITMAP handle = gdi.NewHandle();
    gdi.bitmaps.emplace(handle, std::move(bitmap));
    return handle;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    if (width < 0 || height < 0) return 0;
    if (width == 0 || height == 0) width = height = 1;
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    if (!gdi.Dc(hdc)) return 0;
    BitmapObject bitmap;
    bitmap.pixels = NewStore(width, height, kScreenBitsPerPixel, true);
    if (!bitmap.pixels) return 0;
    const HBITMAP handle = gdi.NewHandle();
    gdi.bitmaps.emplace(handle, std::move(bitmap));
    return handle;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    DcObject* dc = gdi.Dc(hdc);
    BitmapObject* bitmap = gdi.Bitmap(object);
    if (!dc || dc->kind != DcKind::Memory || !bitmap) return 0;
    if (dc->bitmap == object) return object;
    if (object != gdi.stock && bitmap->selectedInto != 0) return 0;
    const HGDIOBJ previous = dc->bitmap;
    gdi.Deselect(*dc);
    // Deselecting may have deleted a bitmap the clipboard let go, never this one (it was free).
    bitmap = gdi.Bitmap(object);
    if (object != gdi.stock) bitmap->selectedInto = hdc;
    dc->bitmap = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    const BitmapObject* bitmap = gdi.Bitmap(object);
    if (!bitmap) return FALSE;
    if (object == gdi.stock) return TRUE;
    if (bitmap->selectedInto != 0 || bitmap->clipboard) return FALSE;
    gdi.bitmaps.erase(object);
    return TRUE;
}

int GetObject(HGDIOBJ object, int size, void* out) {
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    const BitmapObject* bitmap = gdi.Bitmap(object);
    if (!bitmap) return 0;
    const int needed = bitmap->dibSection ? int(sizeof(DIBSECTION)) : int(sizeof(BITMAP));
    if (!out) return needed;
    if (size < int(sizeof(BITMAP))) return 0;
    const PixelStore& pixels = *bitmap->pixels;
    BITMAP description{};
    description.bmWidth = pixels.width;
    description.bmHeight = pixels.height;
    description.bmPlanes = 1;
    description.bmBitsPixel = WORD(pixels.bitsPerPixel);
    // Whole 32-bit words per row; for a compatible bitmap (32 bits) also the 16-bit words that
    // its description counts in.
    description.bmWidthBytes = pixels.stride;
    description.bmBits = bitmap->dibSection ? pixels.data : nullptr;
    if (bitmap->dibSection && size >= int(sizeof(DIBSECTION))) {
        DIBSECTION section{};
        section.dsBm = description;
        section.dsBmih = bitmap->header;
        std::memcpy(out, &section, sizeof section);
        return int(sizeof(DIBSECTION));
    }
    std::memcpy(out, &description, sizeof description);
    return int(sizeof(BITMAP));
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
    if (rop != SRCCOPY || width < 0 || height < 0) return FALSE;
    Gdi& gdi = Table();
    // A window's surface is looked up before the table is locked: the lookup may call into the
    // program's window layer.
    HWND window = 0;
    {
        std::lock_guard lock(gdi.mutex);
        const DcObject* dc = gdi.Dc(dst);
        if (!dc || !gdi.Dc(src)) return FALSE;
        if (dc->kind == DcKind::Window) window = dc->window;
    }
    const std::shared_ptr<kt::window::VideoSurface> surface =
        window ? kt::window::VideoSurfaceFor(window) : nullptr;
    kt::window::Image shown;
    {
        std::lock_guard lock(gdi.mutex);
        const std::optional<Target> to = TargetOf(gdi, dst);
        const std::optional<Target> from = TargetOf(gdi, src);
        if (!to || !from) return FALSE;
        const Span columns = Clip(x, xSrc, width, to->width, from->width);
        const Span rows = Clip(y, ySrc, height, to->height, from->height);
        const bool drawn = columns.end > columns.first && rows.end > rows.first;
        if (drawn) {
            const PixelStore* target = to->pixels;
            if (!target) {
                // The first drawing on a client area makes its pixels.
                to->area->pixels = NewStore(to->width, to->height, kScreenBitsPerPixel, true);
                if (!to->area->pixels) return FALSE;
                target = to->area->pixels.get();
            }
            const PixelStore* source = from->area ? from->area->pixels.get() : from->pixels;
            const LONG w = columns.end - columns.first;
            const LONG h = rows.end - rows.first;
            std::unique_ptr<PixelStore> copy;
            if (source && source == target) {
                // Within one surface: through a copy, so that overlapping blocks come out exact.
                copy = NewStore(w, h, source->bitsPerPixel, true);
                if (!copy) return FALSE;
                CopyBlock(source, xSrc + columns.first, ySrc + rows.first, *copy, 0, 0, w, h);
                CopyBlock(copy.get(), 0, 0, *target, x + columns.first, y + rows.first, w, h);
            } else {
                CopyBlock(source, xSrc + columns.first, ySrc + rows.first, *target,
                          x + columns.first, y + rows.first, w, h);
            }
        }
        // The window shows the change: its whole client area goes to the surface.
        if (drawn && surface && to->area)
            shown = ImageOf(to->area->pixels.get(), to->width, to->height);
    }
    if (surface) Present(*surface, shown);
    return TRUE;
}

int GetDIBits(HDC hdc, HBITMAP handle, UINT start, UINT lines, void* bits, BITMAPINFO* info,
              UINT usage) {
    if (!info || usage != DIB_RGB_COLORS) return 0;
    BITMAPINFOHEADER& header = info->bmiHeader;
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    const BitmapObject* bitmap = gdi.Bitmap(handle);
    if (!gdi.Dc(hdc) || !bitmap || header.biSize < sizeof(BITMAPINFOHEADER)) return 0;
    const PixelStore& pixels = *bitmap->pixels;
    if (!bits) {
        const WORD depth = header.biBitCount == 0 ? WORD(pixels.bitsPerPixel) : header.biBitCount;
        if (depth != 24 && depth != 32) return 0;
        header.biWidth = pixels.width;
        header.biHeight = pixels.height;
        header.biPlanes = 1;
        header.biBitCount = depth;
        header.biCompression = BI_RGB;
        header.biSizeImage = DWORD(StrideOf(pixels.width, depth) * std::uint64_t(pixels.height));
        header.biXPelsPerMeter = header.biYPelsPerMeter = 0;
        header.biClrUsed = header.biClrImportant = 0;
        return pixels.height;
    }
    if (!UsableHeader(header) || header.biWidth != pixels.width || start >= UINT(pixels.height))
        return 0;
    const LONG count = LONG(std::min<UINT>(lines, UINT(pixels.height) - start));
    if (count == 0) return 0;
    // The caller's buffer holds `count` rows; its row k is scan line start + k, and bottom-up
    // scan lines count from the bottom, so the block's top is line height - start - count.
    const bool topDown = header.biHeight < 0;
    const LONG top = topDown ? LONG(start) : pixels.height - LONG(start) - count;
    CopyBlock(&pixels, 0, top,
              View(static_cast<BYTE*>(bits), pixels.width, count, header.biBitCount, topDown), 0, 0,
              pixels.width, count);
    return count;
}

namespace kt::window {

bool SetClientSize(HWND hwnd, LONG width, LONG height) {
    if (width < 0 || height < 0 || !IsWindow(hwnd)) return false;
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    if (gdi.IsDesktop(hwnd)) return false;
    // Forget the areas of windows that are gone (handles are not handed out again soon).
    std::erase_if(gdi.windows, [hwnd](const auto& entry) {
        return entry.first != hwnd && !IsWindow(entry.first);
    });
    ClientArea& area = gdi.windows[hwnd];
    if (area.width == width && area.height == height) return true;
    std::unique_ptr<PixelStore> resized;
    if (area.pixels) {
        resized = NewStore(width, height, kScreenBitsPerPixel, true);
        if (resized)
            CopyBlock(area.pixels.get(), 0, 0, *resized, 0, 0, std::min(width, area.width),
                      std::min(height, area.height));
    }
    area = ClientArea{width, height, std::move(resized)};
    return true;
}

bool SetScreenSize(LONG width, LONG height) {
    if (width < 1 || height < 1) return false;
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    gdi.screen = ClientArea{width, height, nullptr};
    return true;
}

Image WindowImage(HWND hwnd) {
    if (!IsWindow(hwnd)) return {};
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    const ClientArea* area = gdi.AreaOf(hwnd);
    return area ? ImageOf(area->pixels.get(), area->width, area->height) : Image{};
}

Image BitmapImage(HBITMAP handle) {
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    const BitmapObject* bitmap = gdi.Bitmap(handle);
    return bitmap ? ImageOf(bitmap->pixels.get(), bitmap->pixels->width, bitmap->pixels->height)
                  : Image{};
}

namespace detail {

bool AdoptForClipboard(HBITMAP handle) {
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    BitmapObject* bitmap = gdi.Bitmap(handle);
    if (!bitmap || handle == gdi.stock || bitmap->selectedInto != 0 || bitmap->clipboard)
        return false;
    bitmap->clipboard = true;
    return true;
}

void DropFromClipboard(HBITMAP handle) {
    Gdi& gdi = Table();
    std::lock_guard lock(gdi.mutex);
    BitmapObject* bitmap = gdi.Bitmap(handle);
    if (!bitmap || !bitmap->clipboard) return;
    if (bitmap->selectedInto != 0) {
        bitmap->clipboard = false;
        bitmap->deleteWhenFree = true;
        return;
    }
    gdi.bitmaps.erase(handle);
}

}  // namespace detail
}  // namespace kt::window
