/// The graph's control interfaces: run/pause/stop, graph events with window notification, the
/// video window and picture, and audio volume; event codes and window styles.
#pragma once

#include "platform/com/oleauto.h"
#include "platform/media/interfaces.h"

// These are automation-style interfaces on the capture framework (dual); here they are plain
// component interfaces called through their methods, which is how the engine uses them.

using OAHWND = LONG_PTR;
using OAEVENT = LONG_PTR;
using OAFilterState = LONG;
using REFTIME = double;  ///< seconds

inline constexpr LONG OATRUE = -1;
inline constexpr LONG OAFALSE = 0;

// Window styles that IVideoWindow::put_WindowStyle takes.
inline constexpr LONG WS_CHILD = 0x40000000;
inline constexpr LONG WS_CLIPSIBLINGS = 0x04000000;
inline constexpr LONG WS_CLIPCHILDREN = 0x02000000;
inline constexpr LONG WS_VISIBLE = 0x10000000;
inline constexpr LONG WS_OVERLAPPEDWINDOW = 0x00CF0000;

// Graph event codes.
/// From a renderer: param1 S_OK, param2 the renderer's IBaseFilter*. The graph passes one on, with
/// param2 0, once every renderer of the run (filters with AM_FILTER_MISC_FLAGS_IS_RENDERER and a
/// connected input) has sent its own.
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;  ///< param1: the HRESULT that stopped the stream
inline constexpr LONG EC_TIME = 0x04;
inline constexpr LONG EC_REPAINT = 0x05;
inline constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
inline constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
inline constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
inline constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
inline constexpr LONG EC_QUALITY_CHANGE = 0x0B;
inline constexpr LONG EC_SHUTTING_DOWN = 0x0C;
inline constexpr LONG EC_CLOCK_CHANGED = 0x0D;
inline constexpr LONG EC_PAUSED = 0x0E;
inline constexpr LONG EC_FULLSCREEN_LOST = 0x12;
inline constexpr LONG EC_WINDOW_DESTROYED = 0x15;
inline constexpr LONG EC_STARVATION = 0x17;
inline constexpr LONG EC_STREAM_CONTROL_STOPPED = 0x1A;  ///< a stream stopped where it was told
inline constexpr LONG EC_DEVICE_LOST = 0x1F;             ///< param2: 0 removed, 1 back
/// Codes of this system's own events start here.
inline constexpr LONG EC_USER = 0x8000;
/// From a tape device: its tape ran to an end while it played, and the transport stopped
/// there. param1: the device's IBaseFilter*.
inline constexpr LONG EC_END_OF_TAPE = EC_USER + 0x01;

/// IMediaEventEx::SetNotifyFlags: no window messages.
inline constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

/// Run, pause and stop the whole graph.
struct IMediaControl : IUnknown {
    static constexpr IID iid = MakeGuid("{56A868B1-0AD4-11CE-B03A-0020AF0BA770}");
    /// S_OK when every filter is running, S_FALSE when some are still getting there (GetState
    /// tells when), a filter's failure otherwise (the graph is then stopped again).
    STDMETHOD(Run)() = 0;
    STDMETHOD(Pause)() = 0;
    STDMETHOD(Stop)() = 0;
    /// VFW_S_STATE_INTERMEDIATE while changing, VFW_S_CANT_CUE when paused with a live source.
    STDMETHOD(GetState)(LONG msTimeout, OAFilterState* state) = 0;
    STDMETHOD(RenderFile)(BSTR file) = 0;
    /// Pauses, then stops once every filter has paused.
    STDMETHOD(StopWhenReady)() = 0;
};

/// Graph events: a bounded queue read with GetEvent.
struct IMediaEvent : IUnknown {
    static constexpr IID iid = MakeGuid("{56A868B6-0AD4-11CE-B03A-0020AF0BA770}");
    /// A handle that is set while events are queued (an opaque value here).
    STDMETHOD(GetEventHandle)(OAEVENT* handle) = 0;
    /// Takes the oldest event; E_ABORT when none came within msTimeout (0: do not wait).
    STDMETHOD(GetEvent)(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) = 0;
    /// Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT; E_ABORT on timeout.
    STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* code) = 0;
    STDMETHOD(CancelDefaultHandling)(LONG code) = 0;
    STDMETHOD(RestoreDefaultHandling)(LONG code) = 0;
    /// Frees what an event's parameters own (nothing for the codes of this layer).
    STDMETHOD(FreeEventParams)(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
    static constexpr IID iid = MakeGuid("{56A868C0-0AD4-11CE-B03A-0020AF0BA770}");
    /// Posts `message` to `window` (wParam 0, lParam instanceData) when an event is queued and
    /// no notification is pending yet; 0 stops the notifications.
    STDMETHOD(SetNotifyWindow)(OAHWND window, LONG message, LONG_PTR instanceData) = 0;
    STDMETHOD(SetNotifyFlags)(LONG flags) = 0;
    STDMETHOD(GetNotifyFlags)(LONG* flags) = 0;
};

/// The video window of the renderer in the graph; E_NOINTERFACE when the graph has none.
struct IVideoWindow : IUnknown {
    static constexpr IID iid = MakeGuid("{56A868B4-0AD4-11CE-B03A-0020AF0BA770}");
    STDMETHOD(put_Caption)(BSTR caption) = 0;
    STDMETHOD(get_Caption)(BSTR* caption) = 0;
    STDMETHOD(put_WindowStyle)(LONG style) = 0;
    STDMETHOD(get_WindowStyle)(LONG* style) = 0;
    STDMETHOD(put_AutoShow)(LONG autoShow) = 0;
    STDMETHOD(get_AutoShow)(LONG* autoShow) = 0;
    STDMETHOD(put_Visible)(LONG visible) = 0;
    STDMETHOD(get_Visible)(LONG* visible) = 0;
    /// The window whose surface the video is drawn on (0: none, nothing is drawn).
    STDMETHOD(put_Owner)(OAHWND owner) = 0;
    STDMETHOD(get_Owner)(OAHWND* owner) = 0;
    /// The window that receives the video window's mouse and keyboard messages.
    STDMETHOD(put_MessageDrain)(OAHWND drain) = 0;
    STDMETHOD(get_MessageDrain)(OAHWND* drain) = 0;
    STDMETHOD(put_FullScreenMode)(LONG fullScreen) = 0;
    STDMETHOD(get_FullScreenMode)(LONG* fullScreen) = 0;
    STDMETHOD(SetWindowPosition)(LONG left, LONG top, LONG width, LONG height) = 0;
    STDMETHOD(GetWindowPosition)(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
    STDMETHOD(NotifyOwnerMessage)
    (OAHWND window, LONG message, LONG_PTR wParam, LONG_PTR lParam) = 0;
};

/// The picture of the renderer in the graph.
struct IBasicVideo : IUnknown {
    static constexpr IID iid = MakeGuid("{56A868B5-0AD4-11CE-B03A-0020AF0BA770}");
    STDMETHOD(get_AvgTimePerFrame)(REFTIME* time) = 0;
    STDMETHOD(get_VideoWidth)(LONG* width) = 0;
    STDMETHOD(get_VideoHeight)(LONG* height) = 0;
    STDMETHOD(GetVideoSize)(LONG* width, LONG* height) = 0;
    STDMETHOD(SetSourcePosition)(LONG left, LONG top, LONG width, LONG height) = 0;
    STDMETHOD(GetSourcePosition)(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
    STDMETHOD(SetDestinationPosition)(LONG left, LONG top, LONG width, LONG height) = 0;
    STDMETHOD(GetDestinationPosition)(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
    /// The current picture as a packed DIB (BITMAPINFOHEADER then the rows); a null image asks
    /// for the size. E_UNEXPECTED before the first frame.
    STDMETHOD(GetCurrentImage)(LONG* size, LONG* image) = 0;
};

/// Volume of the audio renderers in the graph (set on each, read from the first), in
/// hundredths of a decibel.
struct IBasicAudio : IUnknown {
    static constexpr IID iid = MakeGuid("{56A868B3-0AD4-11CE-B03A-0020AF0BA770}");
    /// -10000 (silence) to 0 (full volume); E_INVALIDARG outside.
    STDMETHOD(put_Volume)(LONG volume) = 0;
    STDMETHOD(get_Volume)(LONG* volume) = 0;
    /// -10000 (left only) to 10000 (right only).
    STDMETHOD(put_Balance)(LONG balance) = 0;
    STDMETHOD(get_Balance)(LONG* balance) = 0;
};

// The interface ids by name, as callers spell them.
inline constexpr const IID& IID_IMediaControl = IMediaControl::iid;
inline constexpr const IID& IID_IMediaEvent = IMediaEvent::iid;
inline constexpr const IID& IID_IMediaEventEx = IMediaEventEx::iid;
inline constexpr const IID& IID_IVideoWindow = IVideoWindow::iid;
inline constexpr const IID& IID_IBasicVideo = IBasicVideo::iid;
inline constexpr const IID& IID_IBasicAudio = IBasicAudio::iid;
