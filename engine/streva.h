/// Streva's public surface: the dual interfaces IVideoCapture and IVideoWrite in vtable order,
/// and the identities of its classes and type library.
///
/// Every method returns S_OK and reports its outcome in its last out-parameter `ret` (or in the
/// returned string); window handles and device contexts travel as 32-bit integers. Strings are
/// automation strings (BSTR); the caller frees the strings it receives.
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/oleauto.h"

/// The type library STREVALib, version 2.7, locale 0x409.
inline constexpr GUID LIBID_STREVALib = MakeGuid("{6122C2B8-B5B3-4DB7-B86E-23BE3BA8ACC5}");
inline constexpr CLSID CLSID_VideoCapture = MakeGuid("{61C1AFA4-6CB8-482F-B76A-9BCE06C0A03F}");
inline constexpr CLSID CLSID_VideoWrite = MakeGuid("{0F43DFF7-1E4D-4DAF-9B61-0E4EC0C2CAA2}");
inline constexpr IID IID_IVideoCapture = MakeGuid("{61035EC0-288D-4CD6-AAA0-4141AE769808}");
inline constexpr IID IID_IVideoWrite = MakeGuid("{56546A24-C789-4A66-AD9A-81F81BA42438}");

/// Preview, capture into a DV AVI file, deck control, timecode, recording date and time,
/// dropped-frame reports and snapshots. The comment of each method gives its DISPID.
struct IVideoCapture : IDispatch {
    static constexpr IID iid = IID_IVideoCapture;
    /// 2: the output file name (ANSI text held by the engine, returned as a new string).
    STDMETHOD(get_OutputFilename)(BSTR* pVal) = 0;
    /// 2: stores the output file name; a name longer than 259 characters is refused (the stored
    /// name is cleared and the next Record gives -1).
    STDMETHOD(put_OutputFilename)(BSTR newVal) = 0;
    /// 3: starts the capture. ret 0 started, -1 failed.
    STDMETHOD(Record)(LONG* ret) = 0;
    /// 4: toggles pause. ret 1 now paused, 0 running again, -1 no context.
    STDMETHOD(Pause)(LONG* ret) = 0;
    /// 5: stops, tears the graph down and re-initialises. ret 0, the re-initialisation's
    /// failure code, E_OUTOFMEMORY, or -1 without a context.
    STDMETHOD(Stop)(LONG* ret) = 0;
    /// 10: the tape timecode as eight digits (hhmmssff), or a null string when unavailable.
    STDMETHOD(GetTimecode)(BSTR* pVal) = 0;
    /// 12: ret 1 camera mode, 2 VCR mode, 0 other, -1 no context.
    STDMETHOD(GetCameraMode)(LONG* ret) = 0;
    /// 13: the recording date of the frames passing (two-digit year); zeros when none. ret 0.
    STDMETHOD(GetDVDate)(LONG* year, LONG* month, LONG* day, LONG* ret) = 0;
    /// 14: the recording time; ret = bytes 21 to 24 of the recording-date area.
    STDMETHOD(GetDVTime)(LONG* hour, LONG* minute, LONG* second, LONG* ret) = 0;
    /// 15: stores a window and message (not used by the engine). ret 0.
    STDMETHOD(SetTimeGapNotify)(LONG hWnd, LONG Msg, LONG* ret) = 0;
    /// 16: shows the property pages of a compressor by friendly name. ret 0 shown, 1 failed,
    /// -1 not found or no context.
    STDMETHOD(ShowPropertyPageByName)(BSTR filterName, LONG* ret) = 0;
    /// 17: the DV decoder size (1000 full .. 1003 DC) for the next graph build. ret 0.
    STDMETHOD(SetVideoDecodeSize)(LONG lSize, LONG* ret) = 0;
    /// 18: the window that hosts the video, bound at the next graph start. ret 0.
    STDMETHOD(SetVideoHwnd)(LONG hWnd, LONG* ret) = 0;
    /// 19: a transport mode (ED_MODE_*). ret the result of the last step.
    STDMETHOD(DVCamMode)(LONG mode, LONG* ret) = 0;
    /// 20: seeks to a timecode by absolute track number. ret the command's result, -1 without
    /// a transport, E_FAIL for a target out of range.
    STDMETHOD(SeekDV)(LONG hour, LONG minute, LONG second, LONG frame, LONG* ret) = 0;
    /// 21: 1 Type 1 DV AVI, any other value Type 2. ret 0.
    STDMETHOD(SetDvType)(LONG DvType, LONG* ret) = 0;
    /// 23: snapshot mode, and the window and device context a grab is drawn into. ret 0.
    STDMETHOD(SetSnapshot)(LONG mode, LONG hWnd, LONG destDC, LONG* ret) = 0;
    /// 24: puts the snapshot on the clipboard. ret 0 done, 1 no snapshot, -1 clipboard busy.
    STDMETHOD(SetClipboard)(LONG NonInterlace, LONG Brightness, LONG* ret) = 0;
    /// 25: saves the snapshot as BMP (format 0) or JPEG. ret 0 done, 1 no snapshot, -1 the
    /// file could not be written.
    STDMETHOD(SaveSnapshotImage)
    (BSTR filename, LONG NonInterlace, LONG format, LONG Brightness, LONG JpegQuality,
     LONG* ret) = 0;
    /// 26: builds the graph and finds the DV device. ret 0 ready, -1 failed.
    STDMETHOD(initialize)(LONG* ret) = 0;
    /// 27: whether deck commands are sent (non-zero on). ret 0.
    STDMETHOD(setVCREnabled)(LONG bEnabled, LONG* ret) = 0;
    /// 28: a named action ("fullscreen", "set_volume", "get_volume", "dv_decode",
    /// "set_image_width", "set_image_height", "set_dropframe_notify_hwnd", and the capture's
    /// length and end: "set_capture_frames", "get_capture_end", "get_captured_frames").
    /// ValueStr is not read, RetValueStr not written. ret 0.
    STDMETHOD(SetOptions)
    (BSTR Action, LONG Value, BSTR ValueStr, LONG* RetValue, BSTR* RetValueStr, LONG* ret) = 0;
};

/// Sending a DV AVI file back to the camera, with deck control and timecode.
struct IVideoWrite : IDispatch {
    static constexpr IID iid = IID_IVideoWrite;
    /// 1: sends the source file. ret the Run result when started, -1 when it cannot start,
    /// a re-initialisation failure code or E_OUTOFMEMORY.
    STDMETHOD(Transmit)(LONG* ret) = 0;
    /// 2: stops, tears the graph down and re-initialises (as IVideoCapture::Stop).
    STDMETHOD(Stop)(LONG* ret) = 0;
    /// 3: window and message for graph event notification. ret 0.
    STDMETHOD(SetNotify)(LONG hWnd, LONG Msg, LONG* ret) = 0;
    /// 4: as IVideoCapture::GetTimecode.
    STDMETHOD(GetTimecode)(BSTR* pVal) = 0;
    /// 5: the file to send.
    STDMETHOD(get_SourceFilename)(BSTR* pVal) = 0;
    /// 5: stores the file to send; longer than 259 characters is refused (as OutputFilename).
    STDMETHOD(put_SourceFilename)(BSTR newVal) = 0;
    /// 6: the window that hosts the video. ret 0.
    STDMETHOD(SetVideoHwnd)(LONG hWnd, LONG* ret) = 0;
    /// 7: as IVideoCapture::DVCamMode, without snapshots; 4302 records.
    STDMETHOD(DVCamMode)(LONG mode, LONG* ret) = 0;
    /// 8: as IVideoCapture::SeekDV.
    STDMETHOD(SeekDV)(LONG hour, LONG minute, LONG second, LONG frame, LONG* ret) = 0;
    /// 9: the DV decoder size for the play modes. ret 0.
    STDMETHOD(SetVideoDecodeSize)(LONG lSize, LONG* ret) = 0;
    /// 10: 1 Type 1 file, any other value Type 2. ret 0.
    STDMETHOD(SetDvType)(LONG type, LONG* ret) = 0;
    /// 11: builds the graph and finds the DV device. ret 0 ready, -1 failed.
    STDMETHOD(initialize)(LONG* ret) = 0;
    /// 12: whether deck commands are sent. ret 0.
    STDMETHOD(setVCREnabled)(LONG bEnabled, LONG* ret) = 0;
    /// 13: "fullscreen", "set_volume", "get_volume", "dv_decode" as IVideoCapture. ret 0.
    STDMETHOD(SetOptions)
    (BSTR Action, LONG Value, BSTR ValueStr, LONG* RetValue, BSTR* RetValueStr, LONG* ret) = 0;
};
