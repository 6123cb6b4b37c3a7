/// The engine's graph context (one filter graph around the DV device) and its operations, with
/// the engine's process-wide state: one context per class, the recording-date area, the flags.
///
/// Who implements what (all in namespace streva unless noted):
///   graph_context.cpp   GraphContext operations: CreateContext, InitContext, ResetContext,
///                       FreeContext, BuildPreviewGraph, BuildType1Capture, BuildType2Capture,
///                       ConfigureAviMux, InsertVauxTap, ApplyDecodeSize, UseMixingRenderer,
///                       FindFilterByClass, CollectPins, RunGraph, PauseGraph, StopGraph,
///                       BindVideoWindow, RemoveAllFilters, DestroyContext, PutTransportMode,
///                       QueryDeviceType, InitializeContext, FirstCharacters,
///                       StoreFileName, and the process-wide state below
///   options.cpp         RunOption: the SetOptions actions of both classes
///   rec_datetime.cpp    ReadVauxArea, ClearVauxArea, DecodeDVDate, DecodeDVTime (and the
///                       GetDVDate, GetDVTime, SetTimeGapNotify methods)
///   drop_monitor.cpp    StartDropMonitor, StopDropMonitor, DropFrameTick, QueryDroppedFrames
///   capture_end.cpp     ReadCaptureEvents, DiscardCaptureEvents, ApplyFrameLimit,
///                       CapturedFrames: how a recording ends and how far it has come
///   video_capture.cpp   VideoCapture: construction, destruction, OutputFilename, Record,
///                       Pause, Stop, initialize, SetDvType, SetVideoDecodeSize, SetVideoHwnd,
///                       ShowPropertyPageByName, SetOptions
///   video_write.cpp     VideoWrite: construction, destruction, initialize, SetVideoHwnd,
///                       SetVideoDecodeSize, SetOptions
///   server.cpp          class registration, type library, the four exports
///   streva_typelib.cpp  the dispatch tables and the type library STREVALib as data
///   device_control.cpp  AtnSeek, ReadTimecode; VideoCapture and VideoWrite: DVCamMode,
///                       SeekDV, GetCameraMode (capture only), GetTimecode, setVCREnabled
///   snapshot*.cpp       InsertSampleGrabber, BypassSampleGrabber, GrabFrame,
///                       ReleaseSnapshotCache; VideoCapture: SetSnapshot, SetClipboard,
///                       SaveSnapshotImage
///   transmit.cpp        BuildType1Transmit, BuildType2Transmit; VideoWrite: Transmit, Stop,
///                       SetNotify, SourceFilename (get, put), SetDvType
///
/// All of it runs on the caller's (window) thread; only VauxTap writes vauxArea from the
/// streaming thread, and ReadVauxArea reads it consistently.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "formats/dv_packs.h"
#include "platform/com/oleauto.h"
#include "platform/media/control.h"
#include "platform/media/extdevice.h"
#include "platform/media/interfaces.h"
#include "platform/window/timers.h"

namespace streva {

/// Length of the recording-date area that VauxTap fills (its layout is formats::kVauxArea).
using formats::kVauxAreaSize;
/// The longest file name the engine holds, in characters; longer names are refused.
inline constexpr std::size_t kMaxFileName = 259;
/// The longest SetOptions action kept (the rest is not stored).
inline constexpr std::size_t kMaxActionLength = 255;
/// The friendly name of the one DV device the engine uses.
inline constexpr char kDvDeviceName[] = "Microsoft DV Camera and VCR";

/// What a context's graph was built for last (graphKind).
enum GraphKind : LONG {
    kGraphPreview = 0,
    kGraphType1Capture = 1,
    kGraphType1Transmit = 3,
    kGraphType2Capture = 5,
    kGraphType2Transmit = 7,
};

/// One filter graph built around the DV device filter, with the interfaces the engine uses.
/// Plain data: every interface is released by DestroyContext (and by the destructor).
struct GraphContext {
    ComPtr<IGraphBuilder> graph;             ///< the Filter Graph Manager
    ComPtr<ICaptureGraphBuilder2> builder;   ///< Capture Graph Builder 2 attached to graph
    ComPtr<IMediaControl> control;           ///< Run, Pause, Stop
    ComPtr<IMediaEventEx> events;            ///< graph events (transmit notification)
    ComPtr<IBaseFilter> device;              ///< the DV device filter, "Filter" in the graph
    ComPtr<IBaseFilter> fileSource;          ///< source of a file sent to the camera
    ComPtr<IVideoWindow> videoWindow;        ///< bound to the caller's window
    ComPtr<IAMDroppedFrames> droppedFrames;  ///< looked up again on every monitor tick
    ComPtr<IBasicVideo> basicVideo;          ///< held only
    ComPtr<IBasicAudio> basicAudio;          ///< volume
    ComPtr<IAMExtDevice> extDevice;          ///< device type
    ComPtr<IAMExtTransport> transport;       ///< tape transport and raw AV/C commands
    ComPtr<IAMTimecodeReader> timecodeReader;
    ComPtr<IBaseFilter> vauxTap;             ///< the VauxTap filter inserted last
    ComPtr<ISampleGrabber> sampleGrabber;    ///< set when a sample grabber is inserted
    std::string deviceName;                  ///< friendly name examined last (ANSI)
    LONG graphKind = kGraphPreview;          ///< GraphKind of the graph built last
    LONG captureEnd = 0;                     ///< kCaptureGoingOn, how it ended, or an HRESULT
    LONG decodeSize = DVRESOLUTION_QUARTER;  ///< applied by ApplyDecodeSize
};

/// The first three input and first three output pins of a filter in EnumPins order; a fourth
/// or later pin of one direction replaces the third.
struct FilterPins {
    ComPtr<IPin> inputs[3];
    ComPtr<IPin> outputs[3];
};

/// A file name as the engine holds it: ANSI text of at most kMaxFileName characters, or
/// refused (a longer name was given; the text is then empty).
struct FileName {
    std::string text;
    bool refused = false;
};

// ---- Process-wide state -------------------------------------------------------------------

/// The context of each class; null when allocation failed (methods then give -1).
extern std::unique_ptr<GraphContext> captureContext;
extern std::unique_ptr<GraphContext> writeContext;
/// The recording-date area: VauxTap writes it on the streaming thread; read it with
/// ReadVauxArea. Cleared whenever a context is created.
extern std::array<BYTE, kVauxAreaSize> vauxArea;
/// Whether deck commands are sent, per class (initially 1).
extern LONG captureVcrEnabled;
extern LONG writeVcrEnabled;
/// 1 while a capture is paused.
extern LONG paused;
/// The dropped-frame monitor: its thread timer (0 when off), the tick when Record started the
/// graph, and the window told about drops (0 none).
extern UINT_PTR dropTimerId;
extern DWORD recordStartTick;
extern HWND dropNotifyWindow;
/// Frames a recording takes before it ends by itself (SetOptions "set_capture_frames"; 0 no
/// limit), applied by Record.
extern LONG captureFrameLimit;
/// The snapshot size set by SetOptions "set_image_width" / "set_image_height".
extern LONG imageWidth;
extern LONG imageHeight;

// ---- Context lifecycle (graph_context.cpp) --------------------------------------------------

/// A new, uninitialised context (decodeSize 1002) with vauxArea cleared; null when it cannot be
/// allocated.
std::unique_ptr<GraphContext> CreateContext();
/// Builds the empty graph and finds the DV device: 0, or the first failing code (S_FALSE when
/// the device category is empty, E_FAIL when no device has the friendly name).
HRESULT InitContext(GraphContext& context);
/// initialize of either class: ResetContext when the context was initialised before, then
/// InitContext. ret 0 when it succeeded, -1 otherwise (also without a context).
LONG InitializeContext(GraphContext* context);
/// Empties an initialised context so InitContext can run on it again: RemoveAllFilters, then
/// DestroyContext. Nothing happens to a context without a graph.
void ResetContext(GraphContext& context);
/// Stops the graph, RemoveAllFilters, DestroyContext and frees the context (null stays null).
void FreeContext(std::unique_ptr<GraphContext>& context);
/// Hides and unbinds the video window, then releases every interface the context holds.
void DestroyContext(GraphContext& context);
/// Removes every filter from the graph (listed first, then removed and released).
void RemoveAllFilters(IGraphBuilder* graph);

// ---- Graphs (graph_context.cpp; transmit builders in transmit.cpp) --------------------------

/// The preview: device -> default renderer, then the tap and the decode size. 0 or the
/// RenderStream code that stopped it.
HRESULT BuildPreviewGraph(GraphContext& context);
/// Capture into fileName: Type 1 (the interleaved stream into the AVI mux) or Type 2 (through
/// the "DV Splitter": DV video and audio streams). 0, or the first failing code.
/// *captureBuilt (may be null) tells whether the chain into the file exists, which a later
/// failure (the decode size) does not undo.
HRESULT BuildType1Capture(GraphContext& context, const std::string& fileName,
                          bool* captureBuilt = nullptr);
HRESULT BuildType2Capture(GraphContext& context, const std::string& fileName,
                          bool* captureBuilt = nullptr);
/// Compatibility index on, interleaving off.
HRESULT ConfigureAviMux(IBaseFilter* mux);
/// Sends a Type 1 / Type 2 DV AVI file to the device (graphKind 3 / 7). transmit.cpp.
HRESULT BuildType1Transmit(GraphContext& context, const std::string& fileName);
HRESULT BuildType2Transmit(GraphContext& context, const std::string& fileName);

/// Splices VauxTap between the DV Splitter's video output and what it fed, handing it
/// vauxArea. 0 done, 1 failed (the previous link is then restored).
LONG InsertVauxTap(GraphContext& context);
/// The context's decodeSize onto the DV decoder in the graph: 0, or -1 on any failure.
LONG ApplyDecodeSize(GraphContext& context);
/// Replaces the Video Renderer by a Video Mixing Renderer 7 on the same link. 0.
LONG UseMixingRenderer(GraphContext& context);

/// The first filter in the graph's order whose class id is clsid; null when none.
ComPtr<IBaseFilter> FindFilterByClass(IGraphBuilder* graph, REFCLSID clsid);
FilterPins CollectPins(IBaseFilter* filter);

/// Run / Pause: on a failing code the graph is stopped again; the code is returned.
HRESULT RunGraph(GraphContext& context);
HRESULT PauseGraph(GraphContext& context);
HRESULT StopGraph(GraphContext& context);
/// Shows the video in window: owner, message drain, child style, the window's client area,
/// visible. The first failing code, else that of put_Visible (E_NOINTERFACE without a video
/// window).
HRESULT BindVideoWindow(GraphContext& context, HWND window);

// ---- Device (graph_context.cpp; the rest in device_control.cpp) ----------------------------

/// put_Mode on the transport; 1 when the context has none.
HRESULT PutTransportMode(GraphContext& context, LONG mode);
/// The device type: *code 0 camera, 1 VCR, 2 nothing reported, -1 any other answer. The
/// GetCapability result (E_NOINTERFACE without the device interface).
HRESULT QueryDeviceType(GraphContext& context, int* code);
/// Seeks by absolute track number (device_control.cpp).
HRESULT AtnSeek(GraphContext& context, LONG hour, LONG minute, LONG second, LONG frame);
/// The timecode as eight characters; false when it cannot be read (device_control.cpp).
bool ReadTimecode(GraphContext& context, std::string* text);

// ---- Snapshots (snapshot*.cpp) ------------------------------------------------------------

void InsertSampleGrabber(GraphContext& context);
void BypassSampleGrabber(GraphContext& context);
/// Grabs the current frame of captureContext's grabber into the cache and draws it. 0 or -1.
LONG GrabFrame(HWND window, LONG dc);
/// Releases the snapshot cache (when the VideoCapture object is destroyed).
void ReleaseSnapshotCache();

// ---- Recording date and time (rec_datetime.cpp) -------------------------------------------

/// A consistent copy of vauxArea: taken through the capture context's VauxTap while one is in
/// the graph (so a frame being written is never half read), straight from the area otherwise.
std::array<BYTE, kVauxAreaSize> ReadVauxArea();

/// Zeroes vauxArea, through a VauxTap when one is in a graph (so no frame is half cleared).
void ClearVauxArea();

struct DVDate {
    LONG year = 0, month = 0, day = 0;
};
struct DVTime {
    LONG hour = 0, minute = 0, second = 0;
    LONG ret = 0;  ///< bytes 21 to 24 as a little-endian integer
};
/// The REC DATE / REC TIME of an area: the first location, else the second, else zeros.
DVDate DecodeDVDate(const std::array<BYTE, kVauxAreaSize>& area);
DVTime DecodeDVTime(const std::array<BYTE, kVauxAreaSize>& area);

// ---- Dropped-frame monitor (drop_monitor.cpp) ---------------------------------------------

/// recordStartTick = now; starts the 55 ms thread timer (killing a running one first).
void StartDropMonitor();
/// Kills the timer (nothing when it is off).
void StopDropMonitor();
/// The timer callback: reads the counts and sends WM_USER (dropped, elapsed) when any.
void DropFrameTick(HWND hwnd, UINT message, UINT_PTR idEvent, DWORD tickTime);
/// Dropped and delivered counts of captureContext's device; the first failing code.
HRESULT QueryDroppedFrames(GraphContext& context, LONG* dropped, LONG* notDropped);

// ---- How a recording ends (capture_end.cpp) -----------------------------------------------

/// Takes the graph's queued events and keeps the first that ends a recording in captureEnd:
/// the stream's failure (EC_ERRORABORT: its HRESULT), the device lost (EC_DEVICE_LOST), the
/// tape's end (EC_END_OF_TAPE, or EC_COMPLETE when the device ended its stream), the length
/// reached (EC_STREAM_CONTROL_STOPPED). Other events are let go.
void ReadCaptureEvents(GraphContext& context);
/// Lets go of the queued events (those of a preview before the recording) and clears
/// captureEnd.
void DiscardCaptureEvents(GraphContext& context);
/// captureFrameLimit onto the AVI mux of the graph. The mux's result (S_OK without a mux).
HRESULT ApplyFrameLimit(GraphContext& context);
/// Video frames the graph's AVI mux has written into the file; 0 without a mux.
LONG CapturedFrames(GraphContext& context);

// ---- SetOptions (options.cpp) --------------------------------------------------------------

/// Which class is asking: the snapshot and dropped-frame actions are the capture class's.
enum class OptionsOf { Capture, Write };
/// SetOptions of either class: keeps the action's ANSI text (its first kMaxActionLength
/// characters) in *lastAction and runs it when it is one of the class's (exact,
/// case-sensitive); anything else does nothing. context may be null; retValue may be null
/// ("get_volume" then reads nothing).
void RunOption(OptionsOf owner, GraphContext* context, BSTR action, LONG value, LONG* retValue,
               std::string* lastAction);

// ---- Helpers --------------------------------------------------------------------------------

/// The first `count` characters of text (a surrogate pair is one character).
std::u16string_view FirstCharacters(std::u16string_view text, std::size_t count);
/// Stores a BSTR as the engine's file name: converted to ANSI when it has at most
/// kMaxFileName characters, all of which the ANSI set holds; otherwise cleared and marked
/// refused (never cut, never changed into another name).
void StoreFileName(BSTR name, FileName* into);

}  // namespace streva
