/// Snapshots of VideoCapture: the Sample Grabber spliced after the DV decoder, the grab into the
/// process-wide snapshot cache and onto the caller's window, and the clipboard and file copies.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "engine/graph_context.h"
#include "engine/snapshot_image.h"
#include "engine/video_capture.h"
#include "platform/com/combase.h"
#include "platform/media/uuids.h"
#include "platform/window/clipboard.h"
#include "platform/window/gdi.h"

namespace streva {

namespace {

/// The last grab scaled to imageWidth x imageHeight: from the first grab until the VideoCapture
/// object is destroyed, across Stop.
std::unique_ptr<SnapshotPicture> snapshotCache;

ComPtr<IPin> PeerOf(IPin* pin) {
    ComPtr<IPin> peer;
    if (pin) pin->ConnectedTo(peer.Put());
    return peer;
}

/// Breaks the link at `pin` on both ends; returns the pin it was connected to (null when none).
ComPtr<IPin> Unlink(IGraphBuilder* graph, IPin* pin) {
    ComPtr<IPin> peer = PeerOf(pin);
    if (!peer) return nullptr;
    graph->Disconnect(peer.Get());
    graph->Disconnect(pin);
    return peer;
}

/// The grabber's latest picture as a bottom-up 24-bit picture of the connection's size. -1
/// when the grabber is not connected with RGB24 video or has no sample yet.
LONG ReadGrabber(ISampleGrabber* grabber, SnapshotPicture* out) {
    AM_MEDIA_TYPE mt{};
    if (FAILED(grabber->GetConnectedMediaType(&mt))) return -1;
    BITMAPINFOHEADER header{};
    const bool video =
        mt.formattype == FORMAT_VideoInfo && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER);
    if (video) header = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    FreeMediaType(mt);
    if (!video || header.biBitCount != 24 || header.biWidth <= 0 || header.biHeight == 0 ||
        header.biHeight == LONG(0x80000000))
        return -1;
    const bool topDown = header.biHeight < 0;
    auto picture = AllocatePicture(header.biWidth, topDown ? -header.biHeight : header.biHeight);
    if (!picture) return -1;

    // The current buffer, at most the picture's byte size of it.
    LONG size = 0;
    if (FAILED(grabber->GetCurrentBuffer(&size, nullptr)) || size <= 0) return -1;
    std::vector<BYTE> buffer;
    try {
        buffer.resize(std::size_t(size));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (FAILED(grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(buffer.data())))) return -1;
    const std::size_t stride = picture->stride();
    const std::size_t have = std::min<std::size_t>(std::size_t(size), picture->bits.size());
    for (std::int32_t r = 0; r < picture->height; ++r) {
        const std::size_t from = std::size_t(r) * stride;
        if (from >= have) break;
        const std::int32_t to = topDown ? picture->height - 1 - r : r;
        std::memcpy(picture->row(to).data(), buffer.data() + from, std::min(stride, have - from));
    }
    *out = std::move(*picture);
    return 0;
}

/// A picture as a 24-bit bottom-up DIB section selected into a memory device context, so that
/// it can be copied with BitBlt; everything is released with the object.
class PictureDc {
public:
    explicit PictureDc(const SnapshotPicture& picture) {
        if (picture.empty()) return;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = picture.width;
        info.bmiHeader.biHeight = picture.height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        info.bmiHeader.biSizeImage = DWORD(picture.bits.size());
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        dc_ = bitmap_ ? CreateCompatibleDC(0) : 0;
        previous_ = dc_ ? SelectObject(dc_, bitmap_) : 0;
        if (!previous_) return;
        std::memcpy(bits, picture.bits.data(), picture.bits.size());
        ready_ = true;
    }
    ~PictureDc() {
        if (previous_) SelectObject(dc_, previous_);
        if (dc_) DeleteDC(dc_);
        if (bitmap_) DeleteObject(bitmap_);
    }
    PictureDc(const PictureDc&) = delete;
    PictureDc& operator=(const PictureDc&) = delete;

    /// The DC holding the picture; 0 when it could not be made.
    HDC dc() const { return ready_ ? dc_ : 0; }

private:
    HBITMAP bitmap_ = 0;
    HDC dc_ = 0;
    HGDIOBJ previous_ = 0;
    bool ready_ = false;
};

/// Copies the grabbed picture at its own scale into `target` at 0, 0 as a width x height block:
/// the picture's top-left corner, cropped to the block; where the block reaches past the
/// picture, the target keeps what it had.
void DrawOnDeviceContext(HDC target, const SnapshotPicture& grab, std::int32_t width,
                         std::int32_t height) {
    const PictureDc source(grab);
    if (source.dc()) BitBlt(target, 0, 0, width, height, source.dc(), 0, 0, SRCCOPY);
}

/// The same onto the window's own device context, which draws on its client area.
void DrawOnWindow(HWND window, const SnapshotPicture& grab, std::int32_t width,
                  std::int32_t height) {
    const HDC dc = GetDC(window);
    if (!dc) return;
    DrawOnDeviceContext(dc, grab, width, height);
    ReleaseDC(window, dc);
}

/// Puts a copy of the picture on the clipboard as a bitmap compatible with the screen, with the
/// desktop window as the clipboard's owner; from then on the bitmap is the clipboard's. False
/// (and nothing left behind) when the bitmap cannot be made, the clipboard cannot be opened or
/// it refuses the bitmap.
bool CopyBitmapToClipboard(const SnapshotPicture& picture) {
    const PictureDc source(picture);
    if (!source.dc()) return false;
    const HWND desktop = GetDesktopWindow();
    const HDC screen = GetDC(desktop);
    if (!screen) return false;
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, picture.width, picture.height);
    const HDC copy = bitmap ? CreateCompatibleDC(screen) : 0;
    ReleaseDC(desktop, screen);
    const HGDIOBJ previous = copy ? SelectObject(copy, bitmap) : 0;
    const bool copied =
        previous && BitBlt(copy, 0, 0, picture.width, picture.height, source.dc(), 0, 0, SRCCOPY);
    if (previous) SelectObject(copy, previous);
    if (copy) DeleteDC(copy);
    bool placed = false;
    if (copied && OpenClipboard(desktop)) {
        placed = EmptyClipboard() && SetClipboardData(CF_BITMAP, bitmap) != 0;
        CloseClipboard();
    }
    if (!placed && bitmap) DeleteObject(bitmap);
    return placed;
}

/// Fills *out with a copy of the snapshot, brightness applied and deinterlaced when asked. The
/// ret to give instead when there is none: 1 without a snapshot (or an empty one, which has
/// nothing to copy), -1 when the copy cannot be allocated.
std::optional<LONG> AdjustedCopy(LONG nonInterlace, LONG brightness, SnapshotPicture* out) {
    if (!snapshotCache || snapshotCache->empty()) return 1;
    try {
        *out = *snapshotCache;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    AdjustBrightness(*out, brightness);
    if (nonInterlace != 0) Deinterlace(*out);
    return std::nullopt;
}

}  // namespace

void InsertSampleGrabber(GraphContext& context) {
    IGraphBuilder* graph = context.graph.Get();
    if (!graph || FindFilterByClass(graph, CLSID_SampleGrabber)) return;
    const ComPtr<IBaseFilter> decoder = FindFilterByClass(graph, CLSID_DVVideoCodec);
    if (!decoder) return;
    const ComPtr<IPin> decoded = CollectPins(decoder.Get()).outputs[0];
    const ComPtr<IPin> downstream = Unlink(graph, decoded.Get());
    if (!downstream) return;

    ComPtr<IBaseFilter> filter;
    ComPtr<ISampleGrabber> grabber;
    if (FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                filter.PutVoid())) ||
        FAILED(graph->AddFilter(filter.Get(), nullptr)) || FAILED(filter.As(&grabber))) {
        // Without a grabber the picture goes on to the renderer as before.
        if (filter) graph->RemoveFilter(filter.Get());
        graph->ConnectDirect(decoded.Get(), downstream.Get(), nullptr);
        return;
    }
    const FilterPins pins = CollectPins(filter.Get());
    context.sampleGrabber = grabber;

    kt::media::MediaType rgb(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    grabber->SetMediaType(&rgb);
    grabber->SetBufferSamples(TRUE);
    grabber->SetOneShot(FALSE);
    graph->Connect(decoded.Get(), pins.inputs[0].Get());
    graph->Connect(pins.outputs[0].Get(), downstream.Get());
}

void BypassSampleGrabber(GraphContext& context) {
    IGraphBuilder* graph = context.graph.Get();
    if (!graph) return;
    const ComPtr<IBaseFilter> grabber = FindFilterByClass(graph, CLSID_SampleGrabber);
    if (!grabber) return;
    // The grabber stays in the graph, unconnected.
    const FilterPins pins = CollectPins(grabber.Get());
    const ComPtr<IPin> downstream = Unlink(graph, pins.outputs[0].Get());
    const ComPtr<IPin> upstream = Unlink(graph, pins.inputs[0].Get());
    if (upstream && downstream) graph->Connect(upstream.Get(), downstream.Get());
}

LONG GrabFrame(HWND window, LONG dc) {
    if (!captureContext || !captureContext->sampleGrabber) return -1;
    SnapshotPicture grab;
    if (ReadGrabber(captureContext->sampleGrabber.Get(), &grab) != 0) return -1;

    // A side at or below 0 asks for the empty snapshot (0 x 0).
    const bool empty = imageWidth <= 0 || imageHeight <= 0;
    const std::int32_t width = empty ? 0 : imageWidth;
    const std::int32_t height = empty ? 0 : imageHeight;
    if (snapshotCache && (snapshotCache->width != width || snapshotCache->height != height))
        snapshotCache.reset();
    // A size too large to hold is refused; no snapshot is left then.
    auto scaled = AllocatePicture(width, height);
    if (!scaled) return -1;
    ScaleNearest(grab, *scaled);
    if (!snapshotCache) {
        snapshotCache.reset(new (std::nothrow) SnapshotPicture);
        if (!snapshotCache) return -1;
    }
    *snapshotCache = std::move(*scaled);

    if (dc != 0) DrawOnDeviceContext(HDC(dc), grab, width, height);
    if (window != 0) DrawOnWindow(window, grab, width, height);
    return 0;
}

void ReleaseSnapshotCache() { snapshotCache.reset(); }

HRESULT VideoCapture::SetSnapshot(LONG mode, LONG hWnd, LONG destDC, LONG* ret) {
    if (!ret) return E_POINTER;
    snapshotMode = mode;
    snapshotWindow = HWND(hWnd);
    snapshotDC = destDC;
    *ret = 0;
    return S_OK;
}

HRESULT VideoCapture::SetClipboard(LONG NonInterlace, LONG Brightness, LONG* ret) {
    if (!ret) return E_POINTER;
    SnapshotPicture picture;
    if (const auto failed = AdjustedCopy(NonInterlace, Brightness, &picture)) {
        *ret = *failed;
        return S_OK;
    }
    *ret = CopyBitmapToClipboard(picture) ? 0 : -1;
    return S_OK;
}

HRESULT VideoCapture::SaveSnapshotImage(BSTR filename, LONG NonInterlace, LONG format,
                                        LONG Brightness, LONG JpegQuality, LONG* ret) {
    if (!ret) return E_POINTER;
    SnapshotPicture picture;
    if (const auto failed = AdjustedCopy(NonInterlace, Brightness, &picture)) {
        *ret = *failed;
        return S_OK;
    }
    const std::string path = kt::com::BstrToAnsi(filename);
    // Any format other than 0 is JPEG, whatever the file name's extension.
    const bool written =
        format == 0 ? WriteBmpFile(path, picture) : WriteJpegFile(path, picture, JpegQuality);
    *ret = written ? 0 : -1;
    return S_OK;
}

}  // namespace streva
