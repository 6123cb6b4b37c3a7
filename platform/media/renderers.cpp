/// The video renderers, the audio renderer and the null renderer.
#include "platform/media/renderers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/media/classes.h"
#include "platform/media/mediaerrors.h"
#include "platform/media/uuids.h"
#include "platform/window/debug.h"

namespace kt::media {
namespace {

// Ends the filter graph: video samples go to a window surface, audio samples to the installed
// sound output, and a third renderer stands in where no output is wanted. Each Render first takes
// over a format change that came with the sample, then checks the data against the current format
// and passes it on. Streams keep running when nothing can show or play them, since those cases
// return S_OK. The sound output is shared by the whole process and has a mutex of its own, apart
// from the mutex_ that guards a renderer's state. The registrations at the end describe the
// classes by CLSID, merit and input types.
std::mutex& AudioOutputMutex() {
    static std::mutex m;
    return m;
}
// Callers hold AudioOutputMutex while they touch this pointer and copy it out before they use the
// output.
std::shared_ptr<AudioOutput>& TheAudioOutput() {
    static std::shared_ptr<AudioOutput> output;
    return output;
}

/// -10000 (or below) is silence, 0 full level; a decibel is 100 units.
double AttenuationFactor(LONG hundredthsDb) {
    // The formula alone would still give 0.00001 at -10000, so silence needs its own case.
    if (hundredthsDb <= -10000) return 0.0;
    // Dividing by 100 gives decibels and by a further 20 the exponent for an amplitude: -2000 is
    // -20 dB and gives 0.1, -600 gives about 0.5.
    return std::pow(10.0, double(hundredthsDb) / 2000.0);
}

/// A rectangle as left, top, width and height.
HRESULT ReadRect(const RECT& r, LONG* left, LONG* top, LONG* width, LONG* height) {
    if (!left || !top || !width || !height) return E_POINTER;
    *left = r.left;
    *top = r.top;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return S_OK;
}

/// Sets r from left, top, width and height; empty sizes only where `emptyOk`.
HRESULT WriteRect(RECT& r, LONG left, LONG top, LONG width, LONG height, bool emptyOk) {
    // r is left untouched when the size is refused, so a bad call keeps the previous rectangle.
    if (width < 0 || height < 0 || (!emptyOk && (width == 0 || height == 0))) return E_INVALIDARG;
    r = {left, top, left + width, top + height};
    return S_OK;
}

/// The picture's aspect from the pixel shape its header gives (pixels per metre across and
/// down): the display ratio nearest 16:9 or 4:3; 4:3 when the header gives none.
kt::window::PictureAspect AspectOf(const BITMAPINFOHEADER& bmi) {
    // The height is negative for a top-down picture; only its size matters here.
    const LONG height = std::abs(bmi.biHeight);
    if (bmi.biXPelsPerMeter <= 0 || bmi.biYPelsPerMeter <= 0 || bmi.biWidth <= 0 || height == 0)
        return kt::window::PictureAspect::Standard;
    // More pixels per metre across means narrower pixels, so the horizontal density divides and
    // the vertical one multiplies. A 720 x 576 picture with densities in the ratio 45 to 64 gives
    // 720 * 64 / (576 * 45) = 1.778, which is Wide.
    const double ratio =
        double(bmi.biWidth) * bmi.biYPelsPerMeter / (double(height) * bmi.biXPelsPerMeter);
    // Halfway between 4:3 (1.333) and 16:9 (1.778).
    return ratio > 1.555 ? kt::window::PictureAspect::Wide : kt::window::PictureAspect::Standard;
}

}  // namespace

double VolumeFactor(LONG volume) { return AttenuationFactor(volume); }

// ---------------------------------------------------------------------------
// VideoRenderer

VideoRenderer::VideoRenderer(const CLSID& clsid)
    : With(clsid, std::vector{MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo),
                              MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo)}) {}

HRESULT VideoRenderer::OnConnect(Pin& pin) {
    // The local copy owns the format block that vih points into, so it has to outlive every use of
    // vih.
    MediaType mt = pin.ConnectionType();
    const auto* vih = mt.Format<VIDEOINFOHEADER>(FORMAT_VideoInfo);
    if (!vih || vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0 ||
        (vih->bmiHeader.biBitCount != 24 && vih->bmiHeader.biBitCount != 32))
        return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard lock(mutex_);
    format_ = *vih;
    const LONG w = vih->bmiHeader.biWidth, h = std::abs(vih->bmiHeader.biHeight);
    // Each connection resets both rectangles to the full picture, which discards positions set
    // before it.
    source_ = {0, 0, w, h};
    destination_ = source_;
    return S_OK;
}

HRESULT VideoRenderer::OnPause() {
    std::lock_guard lock(mutex_);
    // A renderer hidden through put_Visible is shown again at the next pause, unless AutoShow has
    // been turned off.
    if (autoShow_ != OAFALSE && visible_ == OAFALSE) {
        visible_ = OATRUE;
        Place();
    }
    return S_OK;
}

HRESULT VideoRenderer::Render(IMediaSample* sample) {
    AM_MEDIA_TYPE* changed = nullptr;
    // A type on the sample announces a format change from this sample on. The returned structure
    // belongs to the caller, so it is copied and freed at once.
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        MediaType mt(*changed);
        DeleteMediaType(changed);
        if (const auto* vih = mt.Format<VIDEOINFOHEADER>(FORMAT_VideoInfo)) {
            std::lock_guard lock(mutex_);
            format_ = *vih;
        }
    }
    // The surface and format are copied under the lock and used after it. Present then runs
    // without holding mutex_, and the shared pointer keeps the surface alive even if put_Owner
    // swaps it meanwhile.
    std::shared_ptr<kt::window::VideoSurface> surface;
    VIDEOINFOHEADER format;
    {
        std::lock_guard lock(mutex_);
        surface = surface_;
        format = format_;
    }
    const BITMAPINFOHEADER& bmi = format.bmiHeader;
    const LONG height = std::abs(bmi.biHeight);
    const LONG stride = DibStride(bmi.biWidth, bmi.biBitCount);
    std::span<BYTE> data = SampleData(sample);
    // Also catches a changed format that does not fit the data, since formats arriving with a
    // sample are stored unchecked. At 640 x 480 and 24 bits, fewer than 921,600 bytes is short;
    // extra bytes are ignored.
    if (bmi.biWidth <= 0 || height == 0 || data.size() < std::size_t(stride) * height)
        return S_OK;  // a short picture is skipped, the stream goes on
    {
        // Kept for GetCurrentImage even when there is no surface to present to.
        std::lock_guard lock(mutex_);
        lastImage_.assign(data.begin(), data.begin() + std::ptrdiff_t(stride) * height);
    }
    if (surface) {
        kt::window::VideoFrame frame;
        frame.aspect = AspectOf(bmi);
        frame.width = bmi.biWidth;
        frame.height = height;
        frame.bitsPerPixel = bmi.biBitCount;
        frame.stride = stride;
        frame.bottomUp = bmi.biHeight > 0;
        // Points into the sample's own buffer, which this method does not hold on to after it
        // returns.
        frame.data = data.data();
        // A sample without a start time is presented as time 0.
        frame.time = GetSampleProps(sample).start.value_or(0);
        surface->Present(frame);
    }
    return S_OK;
}

// Reports "not shown" when the window is hidden or has no surface. Otherwise the surface answers
// for itself, outside the lock.
kt::window::SurfaceDemand VideoRenderer::Demand() const {
    std::shared_ptr<kt::window::VideoSurface> surface;
    {
        std::lock_guard lock(mutex_);
        if (visible_ == OAFALSE) return {.shown = false};
        surface = surface_;
    }
    if (!surface) return {.shown = false};
    return surface->Demand();
}

// Pushes position, visibility and full-screen state to the surface together. Without a surface it
// does nothing; the state stays in the members and reaches the next surface when put_Owner calls
// this. Callers here hold mutex_.
void VideoRenderer::Place() {
    if (surface_) surface_->SetPlacement(position_, visible_ != OAFALSE, fullScreen_ != OAFALSE);
}

HRESULT VideoRenderer::put_Caption(BSTR) { return S_OK; }
HRESULT VideoRenderer::get_Caption(BSTR* caption) {
    if (!caption) return E_POINTER;
    *caption = SysAllocString(u"");
    return S_OK;
}
HRESULT VideoRenderer::put_WindowStyle(LONG style) { return Write(style_, style, false); }
HRESULT VideoRenderer::get_WindowStyle(LONG* style) { return Read(style, style_); }
HRESULT VideoRenderer::put_AutoShow(LONG autoShow) {
    // Any non-zero value is stored as OATRUE, so a reader gets one of two values whatever was
    // passed.
    return Write(autoShow_, autoShow ? OATRUE : OAFALSE, false);
}
HRESULT VideoRenderer::get_AutoShow(LONG* autoShow) { return Read(autoShow, autoShow_); }
HRESULT VideoRenderer::put_Visible(LONG visible) {
    return Write(visible_, visible != OAFALSE ? OATRUE : OAFALSE, true);
}
HRESULT VideoRenderer::get_Visible(LONG* visible) { return Read(visible, visible_); }
HRESULT VideoRenderer::put_Owner(OAHWND owner) {
    // The lookup is done before the lock is taken. If it yields no surface, Render goes on storing
    // pictures but presents none.
    std::shared_ptr<kt::window::VideoSurface> surface = kt::window::VideoSurfaceFor(HWND(owner));
    std::lock_guard lock(mutex_);
    owner_ = HWND(owner);
    surface_ = std::move(surface);
    Place();
    return S_OK;
}
HRESULT VideoRenderer::get_Owner(OAHWND* owner) { return Read(owner, owner_); }
HRESULT VideoRenderer::put_MessageDrain(OAHWND drain) { return Write(drain_, HWND(drain), false); }
HRESULT VideoRenderer::get_MessageDrain(OAHWND* drain) { return Read(drain, drain_); }
HRESULT VideoRenderer::put_FullScreenMode(LONG fullScreen) {
    return Write(fullScreen_, fullScreen != OAFALSE ? OATRUE : OAFALSE, true);
}
HRESULT VideoRenderer::get_FullScreenMode(LONG* fullScreen) {
    return Read(fullScreen, fullScreen_);
}
HRESULT VideoRenderer::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
    std::lock_guard lock(mutex_);
    HRESULT hr = WriteRect(position_, left, top, width, height, true);
    if (SUCCEEDED(hr)) Place();
    return hr;
}
HRESULT VideoRenderer::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
    std::lock_guard lock(mutex_);
    return ReadRect(position_, left, top, width, height);
}
HRESULT VideoRenderer::NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) { return S_OK; }

HRESULT VideoRenderer::get_AvgTimePerFrame(REFTIME* time) {
    if (!time) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!Input(0)->IsConnected()) return VFW_E_NOT_CONNECTED;
    *time = double(format_.AvgTimePerFrame) / kUnitsPerSecond;
    return S_OK;
}
HRESULT VideoRenderer::get_VideoWidth(LONG* width) {
    LONG h;
    // The local takes the value that is not wanted, so the null check in GetVideoSize can only
    // fail on the caller's pointer.
    return GetVideoSize(width, &h);
}
HRESULT VideoRenderer::get_VideoHeight(LONG* height) {
    LONG w;
    return GetVideoSize(&w, height);
}
HRESULT VideoRenderer::GetVideoSize(LONG* width, LONG* height) {
    if (!width || !height) return E_POINTER;
    if (!Input(0)->IsConnected()) return VFW_E_NOT_CONNECTED;
    std::lock_guard lock(mutex_);
    *width = format_.bmiHeader.biWidth;
    *height = std::abs(format_.bmiHeader.biHeight);
    return S_OK;
}
HRESULT VideoRenderer::SetSourcePosition(LONG left, LONG top, LONG width, LONG height) {
    std::lock_guard lock(mutex_);
    // An empty rectangle is refused here, unlike in SetWindowPosition, where a window of zero size
    // is allowed.
    HRESULT hr = WriteRect(source_, left, top, width, height, false);
    return hr;
}
HRESULT VideoRenderer::GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) {
    std::lock_guard lock(mutex_);
    return ReadRect(source_, left, top, width, height);
}
HRESULT VideoRenderer::SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) {
    std::lock_guard lock(mutex_);
    HRESULT hr = WriteRect(destination_, left, top, width, height, false);
    return hr;
}
HRESULT VideoRenderer::GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
    std::lock_guard lock(mutex_);
    return ReadRect(destination_, left, top, width, height);
}
// Meant to be called twice: with a null image to learn the size, then with a buffer whose capacity
// is in *size. A 640 x 480 picture at 24 bits needs 40 + 921,600 = 921,640 bytes.
HRESULT VideoRenderer::GetCurrentImage(LONG* size, LONG* image) {
    if (!size) return E_POINTER;
    std::lock_guard lock(mutex_);
    // No complete picture has been rendered yet.
    if (lastImage_.empty()) return E_UNEXPECTED;
    const std::size_t need = sizeof(BITMAPINFOHEADER) + lastImage_.size();
    if (!image) {
        *size = LONG(need);
        return S_OK;
    }
    // *size is left as the caller set it when the buffer is too small.
    if (std::size_t(*size) < need) return E_OUTOFMEMORY;
    BITMAPINFOHEADER header = format_.bmiHeader;
    // Both sizes are rewritten to match what is copied, as the stream's header may carry other
    // values; biSizeImage may be 0 for uncompressed RGB. The pixels follow the header directly.
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biSizeImage = DWORD(lastImage_.size());
    auto* out = reinterpret_cast<BYTE*>(image);
    std::memcpy(out, &header, sizeof header);
    std::memcpy(out + sizeof header, lastImage_.data(), lastImage_.size());
    *size = LONG(need);
    return S_OK;
}

// ---------------------------------------------------------------------------
// AudioRenderer

std::size_t AudioFormat::BytesPerFrame() const {
    // One sample for each channel, so 16-bit stereo gives 4 bytes.
    const std::size_t bytes = sample == AudioSampleFormat::UInt8   ? 1
                              : sample == AudioSampleFormat::Int16 ? 2
                                                                   : 4;
    return bytes * channels;
}

std::optional<AudioFormat> AudioFormatOf(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels == 0 || f.nSamplesPerSec == 0)
        return std::nullopt;
    AudioFormat format{f.nSamplesPerSec, f.nChannels};
    switch (f.wBitsPerSample) {
        case 8:
            format.sample = AudioSampleFormat::UInt8;
            break;
        case 16:
            format.sample = AudioSampleFormat::Int16;
            break;
        case 32:
            format.sample = AudioSampleFormat::Int32;
            break;
        default:
            // Other widths, 24 bits among them, have no sample format here.
            return std::nullopt;
    }
    // The declared frame size must be the packed one, for example 4 for 16-bit stereo, so an
    // output can rely on frames without padding.
    if (f.nBlockAlign != format.BytesPerFrame()) return std::nullopt;
    return format;
}

AudioOutput::~AudioOutput() = default;
// False means that the output does not apply the level itself, so the renderer scales the samples.
bool AudioOutput::SetVolume(LONG) { return false; }
REFERENCE_TIME AudioOutput::Latency() const { return 0; }
void AudioOutput::Reset() {}

// A running renderer notices the change at its next buffer, when Ready compares this pointer with
// the one it opened.
void SetAudioOutput(std::shared_ptr<AudioOutput> output) {
    std::lock_guard lock(AudioOutputMutex());
    TheAudioOutput() = std::move(output);
}

REFERENCE_TIME AudioOutputLatency() {
    // Latency is called on a copy, after the lock is released, so a slow answer holds up nobody
    // else.
    std::shared_ptr<AudioOutput> output;
    {
        std::lock_guard lock(AudioOutputMutex());
        output = TheAudioOutput();
    }
    return output ? output->Latency() : 0;
}

AudioRenderer::AudioRenderer()
    : With(CLSID_DSoundRender,
           std::vector{MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx)}) {}

HRESULT AudioRenderer::OnConnect(Pin& pin) {
    MediaType mt = pin.ConnectionType();
    const auto* wfx = mt.Format<WAVEFORMATEX>(FORMAT_WaveFormatEx);
    // Looser than AudioFormatOf: a format the output cannot play still connects and then runs
    // silently. A zero nBlockAlign must be refused, because Render divides by it.
    if (!wfx || wfx->nChannels == 0 || wfx->nBlockAlign == 0) return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard lock(mutex_);
    format_ = *wfx;
    opened_.reset();  // opened again for this format at the first buffer
    refused_.reset();
    return S_OK;
}

// Opens the output for the current format, or returns null if it will not play it. opened_ and
// refused_ remember the last outcome, so Open runs, and the debug line appears, once per output
// and format instead of at every buffer; clearing both forces a new attempt. The caller holds
// mutex_ and passes a non-null output, since null would equal an empty opened_.
AudioOutput* AudioRenderer::Ready(const std::shared_ptr<AudioOutput>& output) {
    if (opened_ == output) return opened_.get();
    if (refused_ == output) return nullptr;
    opened_.reset();
    const std::optional<AudioFormat> format = AudioFormatOf(format_);
    if (!format || !output->Open(*format)) {
        refused_ = output;
        OutputDebugStringA(("Default Audio Renderer: the sound output does not play " +
                            std::to_string(format_.nSamplesPerSec) + " Hz, " +
                            std::to_string(format_.nChannels) + " channels, " +
                            std::to_string(format_.wBitsPerSample) + " bits: silent")
                               .c_str());
        return nullptr;
    }
    refused_.reset();
    opened_ = output;
    // The volume may have been set before any output was open, so it is handed over now. The
    // result decides who applies it from here on.
    outputVolume_ = opened_->SetVolume(volume_);
    return opened_.get();
}

HRESULT AudioRenderer::Render(IMediaSample* sample) {
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        MediaType mt(*changed);
        DeleteMediaType(changed);
        const auto* wfx = mt.Format<WAVEFORMATEX>(FORMAT_WaveFormatEx);
        std::lock_guard lock(mutex_);
        // A new type that cannot be used is ignored and the old format stays in force.
        if (wfx && wfx->nChannels != 0 && wfx->nBlockAlign != 0) {
            format_ = *wfx;
            opened_.reset();
            refused_.reset();
        }
    }
    std::span<BYTE> data = SampleData(sample);
    // Counts all data that arrives, whether or not an output plays it.
    bytes_ += LONGLONG(data.size());
    // The output's mutex is released before mutex_ is taken, so the two are not held together.
    std::shared_ptr<AudioOutput> output;
    {
        std::lock_guard lock(AudioOutputMutex());
        output = TheAudioOutput();
    }
    std::lock_guard lock(mutex_);
    if (!output) {
        opened_.reset();  // no sound server: silence
        return S_OK;
    }
    AudioOutput* out = Ready(output);
    if (!out) return S_OK;
    // Whole frames only: a sink takes nothing else.
    std::span<const BYTE> pcm = data.first(data.size() - data.size() % format_.nBlockAlign);
    // 0 means full level, so an output that applies the volume itself does not get it applied
    // twice. The balance is still worked out here.
    const LONG volume = outputVolume_ ? 0 : LONG(volume_);
    const LONG balance = balance_;
    // Only 16-bit samples are scaled; other widths are passed on unchanged. At full volume and
    // centred balance the copy is skipped too.
    if (format_.wBitsPerSample == 16 && (volume != 0 || balance != 0)) {
        // Works on a copy, so the sample's own buffer stays as it was delivered.
        scratch_.assign(pcm.begin(), pcm.end());
        const double level = AttenuationFactor(volume);
        // A positive balance lowers the left channel and a negative one the right: at 2000 the
        // left is multiplied by 0.1 and the right keeps the plain level.
        const double left = level * (balance > 0 ? AttenuationFactor(-balance) : 1.0);
        const double right = level * (balance < 0 ? AttenuationFactor(balance) : 1.0);
        const std::size_t count = scratch_.size() / 2;
        for (std::size_t i = 0; i < count; ++i) {
            // Samples are little-endian; channel i % channels, left first.
            auto v = std::int16_t(scratch_[2 * i] | (scratch_[2 * i + 1] << 8));
            // Only the second channel counts as right. Mono and any further channels take the left
            // factor.
            const bool isRight = format_.nChannels > 1 && (i % format_.nChannels) == 1;
            // Neither factor exceeds 1, because put_Volume admits no positive volume and the
            // balance only attenuates, so the result fits in 16 bits.
            const auto scaled = std::int16_t(std::lround(v * (isRight ? right : left)));
            scratch_[2 * i] = BYTE(scaled & 0xFF);
            scratch_[2 * i + 1] = BYTE((scaled >> 8) & 0xFF);
        }
        pcm = scratch_;
    }
    // The limit keeps the subtraction below from wrapping if an output reports more than it was
    // given. What it did not take is counted as dropped and not offered again.
    const std::size_t taken = std::min(out->Write(pcm), pcm.size());
    dropped_ += LONGLONG(pcm.size() - taken);
    return S_OK;
}

void AudioRenderer::ResetOutput() {
    std::lock_guard lock(mutex_);
    if (opened_) opened_->Reset();
}

void AudioRenderer::OnStop() {
    RendererFilter::OnStop();
    ResetOutput();
}

HRESULT AudioRenderer::EndFlush(InputPin& pin) {
    // The output is reset before the base class ends the flush, so that sound arriving afterwards
    // is not discarded with the old.
    ResetOutput();
    return RendererFilter::EndFlush(pin);
}

HRESULT AudioRenderer::put_Volume(LONG volume) {
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    volume_ = volume;
    // Without an open output the value just waits in volume_ until Ready opens one.
    if (opened_) outputVolume_ = opened_->SetVolume(volume);
    return S_OK;
}
HRESULT AudioRenderer::get_Volume(LONG* volume) {
    if (!volume) return E_POINTER;
    *volume = volume_;
    return S_OK;
}
HRESULT AudioRenderer::put_Balance(LONG balance) {
    if (balance < -10000 || balance > 10000) return E_INVALIDARG;
    // Nothing is sent to the output; Render reads the balance anew for each buffer.
    balance_ = balance;
    return S_OK;
}
HRESULT AudioRenderer::get_Balance(LONG* balance) {
    if (!balance) return E_POINTER;
    *balance = balance_;
    return S_OK;
}

// ---------------------------------------------------------------------------
// NullRenderer

NullRenderer::NullRenderer() : RendererFilter(CLSID_NullRenderer, {}) {}

// ---------------------------------------------------------------------------
// Registration

namespace {

// Needed because the VideoRenderer constructor takes a CLSID, whereas the audio and null renderers
// have constructors without arguments and can use CreateObject.
HRESULT CreateVideoRenderer(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    auto r = MakeObject<VideoRenderer>(CLSID_VideoRenderer);
    return r->QueryInterface(iid, out);
}

// The same class as above; only the CLSID it reports differs.
HRESULT CreateMixingRenderer(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    auto r = MakeObject<VideoRenderer>(CLSID_VideoMixingRenderer);
    return r->QueryInterface(iid, out);
}

// Must stay above the registrations that use it: objects in one file are initialised in order of
// definition, so further down it would be read before it was built.
const std::vector<PinTypes> kRgbVideo = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24},
                                         {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}};

const MediaClassRegistration kVideoRendererClass{{
    .clsid = CLSID_VideoRenderer,
    .name = u"Video Renderer",
    .create = &CreateVideoRenderer,
    .merit = MERIT_PREFERRED,
    .inputs = kRgbVideo,
}};

// By DirectShow convention this merit keeps a filter out of automatic graph building, so the plain
// video renderer is preferred there and this one has to be asked for by CLSID.
const MediaClassRegistration kMixingRendererClass{{
    .clsid = CLSID_VideoMixingRenderer,
    .name = u"Video Mixing Renderer 7",
    .create = &CreateMixingRenderer,
    .merit = MERIT_DO_NOT_USE,
    .inputs = kRgbVideo,
}};

const MediaClassRegistration kAudioRendererClass{{
    .clsid = CLSID_DSoundRender,
    .name = u"Default Audio Renderer",
    .create = &CreateObject<AudioRenderer>,
    .merit = MERIT_PREFERRED,
    .inputs = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}},
}};

// GUID_NULL for both types accepts any stream, so a higher merit would make this a candidate for
// every pin that is rendered automatically.
const MediaClassRegistration kNullRendererClass{{
    .clsid = CLSID_NullRenderer,
    .name = u"Null Renderer",
    .create = &CreateObject<NullRenderer>,
    .merit = MERIT_DO_NOT_USE,
    .inputs = {{GUID_NULL, GUID_NULL}},
}};

}  // namespace
}  // namespace kt::media
