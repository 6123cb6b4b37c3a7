/// The renderers: the Video Renderer and the Video Mixing Renderer 7 (RGB pictures onto the
/// surface of the owner window), the audio renderer (volume applied, sound through an
/// installable output, silent without one) and the null renderer.
#pragma once

#include <span>

#include "platform/media/filter.h"
#include "platform/window/surface.h"

namespace kt::media {

/// CLSID_VideoRenderer (the default video renderer) or CLSID_VideoMixingRenderer. Takes
/// RGB24 or RGB32 video with a VIDEOINFOHEADER and presents each picture on the surface of the
/// window given with put_Owner (kt::window::VideoSurfaceFor), on the streaming thread. The
/// picture's aspect comes from the pixel shape in the header (biXPelsPerMeter and
/// biYPelsPerMeter, when both are set), else 4:3.
class PLATFORM_API VideoRenderer final : public With<RendererFilter, IVideoWindow, IBasicVideo> {
public:
    explicit VideoRenderer(const CLSID& clsid);

    // IVideoWindow
    STDMETHOD(put_Caption)(BSTR caption) override;
    STDMETHOD(get_Caption)(BSTR* caption) override;
    STDMETHOD(put_WindowStyle)(LONG style) override;
    STDMETHOD(get_WindowStyle)(LONG* style) override;
    STDMETHOD(put_AutoShow)(LONG autoShow) override;
    STDMETHOD(get_AutoShow)(LONG* autoShow) override;
    STDMETHOD(put_Visible)(LONG visible) override;
    STDMETHOD(get_Visible)(LONG* visible) override;
    STDMETHOD(put_Owner)(OAHWND owner) override;
    STDMETHOD(get_Owner)(OAHWND* owner) override;
    STDMETHOD(put_MessageDrain)(OAHWND drain) override;
    STDMETHOD(get_MessageDrain)(OAHWND* drain) override;
    STDMETHOD(put_FullScreenMode)(LONG fullScreen) override;
    STDMETHOD(get_FullScreenMode)(LONG* fullScreen) override;
    STDMETHOD(SetWindowPosition)(LONG left, LONG top, LONG width, LONG height) override;
    STDMETHOD(GetWindowPosition)(LONG* left, LONG* top, LONG* width, LONG* height) override;
    STDMETHOD(NotifyOwnerMessage)
    (OAHWND window, LONG message, LONG_PTR wParam, LONG_PTR lParam) override;
    // IBasicVideo
    STDMETHOD(get_AvgTimePerFrame)(REFTIME* time) override;
    STDMETHOD(get_VideoWidth)(LONG* width) override;
    STDMETHOD(get_VideoHeight)(LONG* height) override;
    STDMETHOD(GetVideoSize)(LONG* width, LONG* height) override;
    STDMETHOD(SetSourcePosition)(LONG left, LONG top, LONG width, LONG height) override;
    STDMETHOD(GetSourcePosition)(LONG* left, LONG* top, LONG* width, LONG* height) override;
    STDMETHOD(SetDestinationPosition)(LONG left, LONG top, LONG width, LONG height) override;
    STDMETHOD(GetDestinationPosition)(LONG* left, LONG* top, LONG* width, LONG* height) override;
    STDMETHOD(GetCurrentImage)(LONG* size, LONG* image) override;

    /// Whether anyone shows the picture, and at what size: not shown without a surface or while
    /// the window is hidden (put_Visible false), else what the surface asks for. Any thread;
    /// upstream filters may ask it for every frame and decode only what is seen.
    kt::window::SurfaceDemand Demand() const;

protected:
    HRESULT OnConnect(Pin& pin) override;
    HRESULT Render(IMediaSample* sample) override;

private:
    /// Tells the surface where the video is (window thread, mutex_ held).
    void Place();
    /// A window property read or written under the lock; a write may move the picture.
    template <class Out, class Field>
    HRESULT Read(Out* out, const Field& field) {
        if (!out) return E_POINTER;
        std::lock_guard lock(mutex_);
        *out = Out(field);
        return S_OK;
    }
    template <class Field>
    HRESULT Write(Field& field, Field value, bool place) {
        std::lock_guard lock(mutex_);
        field = value;
        if (place) Place();
        return S_OK;
    }

    mutable std::mutex mutex_;  // guards everything below (window and streaming threads)
    VIDEOINFOHEADER format_{};
    std::shared_ptr<kt::window::VideoSurface> surface_;
    HWND owner_ = 0;
    HWND drain_ = 0;
    LONG style_ = 0;
    LONG autoShow_ = OATRUE;
    LONG visible_ = OAFALSE;
    LONG fullScreen_ = OAFALSE;
    RECT position_{0, 0, 0, 0};
    RECT source_{0, 0, 0, 0};
    RECT destination_{0, 0, 0, 0};
    std::vector<BYTE> lastImage_;  // the last picture's rows (one picture: bounded)
};

/// Where the audio renderer's sound goes: a system audio server, or a test's recorder.
class PLATFORM_API AudioOutput {
public:
    virtual ~AudioOutput();
    /// One buffer of PCM after the volume was applied (streaming thread).
    virtual void Play(const WAVEFORMATEX& format, std::span<const BYTE> pcm) = 0;
};
/// Installs the output (null: silence, the default where no audio server is used).
PLATFORM_API void SetAudioOutput(std::shared_ptr<AudioOutput> output);

/// CLSID_DSoundRender: PCM audio. Applies the volume (IBasicAudio, hundredths of a decibel)
/// to 16-bit samples and plays them on the installed AudioOutput, or drops them silently.
class PLATFORM_API AudioRenderer final : public With<RendererFilter, IBasicAudio> {
public:
    AudioRenderer();

    STDMETHOD(put_Volume)(LONG volume) override;
    STDMETHOD(get_Volume)(LONG* volume) override;
    STDMETHOD(put_Balance)(LONG balance) override;
    STDMETHOD(get_Balance)(LONG* balance) override;

    /// Bytes of PCM rendered since the filter was created.
    LONGLONG BytesRendered() const { return bytes_; }

protected:
    HRESULT OnConnect(Pin& pin) override;
    HRESULT Render(IMediaSample* sample) override;

private:
    std::mutex mutex_;
    WAVEFORMATEX format_{};
    std::atomic<LONG> volume_{0};
    std::atomic<LONG> balance_{0};
    std::atomic<LONGLONG> bytes_{0};
    std::vector<BYTE> scratch_;  // one buffer, reused
};

/// CLSID_NullRenderer: takes anything and discards it.
class PLATFORM_API NullRenderer final : public RendererFilter {
public:
    NullRenderer();

protected:
    HRESULT Render(IMediaSample*) override { return S_OK; }
};

/// The amplitude factor of a volume in hundredths of a decibel (0: 1.0, -10000: 0).
PLATFORM_API double VolumeFactor(LONG volume);

}  // namespace kt::media
