/// VideoCapture: the engine object for preview, capture, deck control, timecode, recording date
/// and time, dropped-frame reports and snapshots (IVideoCapture over captureContext).
#pragma once

#include <string>

#include "engine/graph_context.h"
#include "engine/streva.h"
#include "engine/streva_typelib.h"
#include "platform/com/errorinfo.h"
#include "platform/com/object.h"

namespace streva {

class VideoCapture final
    : public kt::com::ComObject<VideoCapture, kt::com::Dispatch<IVideoCapture, kIVideoCaptureDesc>,
                                kt::com::SupportErrorInfo<IVideoCapture>> {
public:
    /// Initialises COM on this thread and creates the class's context (not initialised) unless
    /// another VideoCapture already shares it.
    VideoCapture();

    // Engine context and graphs (video_capture.cpp).
    STDMETHOD(get_OutputFilename)(BSTR* pVal) override;
    STDMETHOD(put_OutputFilename)(BSTR newVal) override;
    STDMETHOD(Record)(LONG* ret) override;
    STDMETHOD(Pause)(LONG* ret) override;
    STDMETHOD(Stop)(LONG* ret) override;
    STDMETHOD(ShowPropertyPageByName)(BSTR filterName, LONG* ret) override;
    STDMETHOD(SetVideoDecodeSize)(LONG lSize, LONG* ret) override;
    STDMETHOD(SetVideoHwnd)(LONG hWnd, LONG* ret) override;
    STDMETHOD(SetDvType)(LONG DvType, LONG* ret) override;
    STDMETHOD(initialize)(LONG* ret) override;
    STDMETHOD(SetOptions)
    (BSTR Action, LONG Value, BSTR ValueStr, LONG* RetValue, BSTR* RetValueStr, LONG* ret) override;

    // Recording date and time (rec_datetime.cpp).
    STDMETHOD(GetDVDate)(LONG* year, LONG* month, LONG* day, LONG* ret) override;
    STDMETHOD(GetDVTime)(LONG* hour, LONG* minute, LONG* second, LONG* ret) override;
    STDMETHOD(SetTimeGapNotify)(LONG hWnd, LONG Msg, LONG* ret) override;

    // Device control and timecode (device_control.cpp).
    STDMETHOD(GetTimecode)(BSTR* pVal) override;
    STDMETHOD(GetCameraMode)(LONG* ret) override;
    STDMETHOD(DVCamMode)(LONG mode, LONG* ret) override;
    STDMETHOD(SeekDV)(LONG hour, LONG minute, LONG second, LONG frame, LONG* ret) override;
    STDMETHOD(setVCREnabled)(LONG bEnabled, LONG* ret) override;

    // Snapshots (snapshot*.cpp).
    STDMETHOD(SetSnapshot)(LONG mode, LONG hWnd, LONG destDC, LONG* ret) override;
    STDMETHOD(SetClipboard)(LONG NonInterlace, LONG Brightness, LONG* ret) override;
    STDMETHOD(SaveSnapshotImage)
    (BSTR filename, LONG NonInterlace, LONG format, LONG Brightness, LONG JpegQuality,
     LONG* ret) override;

private:
    /// Stops and frees the context when this is the last VideoCapture; releases the snapshot
    /// cache.
    ~VideoCapture() override;

    FileName fileName;      ///< output file (OutputFilename)
    HWND notifyWindow = 0;  ///< SetTimeGapNotify, stored only
    LONG notifyMessage = 0;
    HWND videoWindowHandle = 0;  ///< hosts the video; bound when a graph starts
    LONG decodeSize = DVRESOLUTION_HALF;
    LONG dvType = 1;        ///< 1 Type 1, any other value Type 2
    LONG snapshotMode = 0;  ///< SetSnapshot
    HWND snapshotWindow = 0;
    LONG snapshotDC = 0;
    std::string lastAction;  ///< SetOptions action last received (ANSI, 255 at most)
};

}  // namespace streva
