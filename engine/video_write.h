/// VideoWrite: the engine object that sends a DV AVI file back to the camera, with deck control
/// and timecode (IVideoWrite over writeContext).
#pragma once

#include <string>

#include "engine/graph_context.h"
#include "engine/streva.h"
#include "engine/streva_typelib.h"
#include "platform/com/errorinfo.h"
#include "platform/com/object.h"

namespace streva {

class VideoWrite final
    : public kt::com::ComObject<VideoWrite, kt::com::Dispatch<IVideoWrite, kIVideoWriteDesc>,
                                kt::com::SupportErrorInfo<IVideoWrite>> {
public:
    /// Initialises COM on this thread and creates the class's context (vauxArea cleared)
    /// unless another VideoWrite already shares it.
    VideoWrite();

    // Engine context (video_write.cpp).
    STDMETHOD(SetVideoHwnd)(LONG hWnd, LONG* ret) override;
    STDMETHOD(SetVideoDecodeSize)(LONG lSize, LONG* ret) override;
    STDMETHOD(initialize)(LONG* ret) override;
    STDMETHOD(SetOptions)
    (BSTR Action, LONG Value, BSTR ValueStr, LONG* RetValue, BSTR* RetValueStr, LONG* ret) override;

    // Transmit (transmit.cpp).
    STDMETHOD(Transmit)(LONG* ret) override;
    STDMETHOD(Stop)(LONG* ret) override;
    STDMETHOD(SetNotify)(LONG hWnd, LONG Msg, LONG* ret) override;
    STDMETHOD(get_SourceFilename)(BSTR* pVal) override;
    STDMETHOD(put_SourceFilename)(BSTR newVal) override;
    STDMETHOD(SetDvType)(LONG type, LONG* ret) override;

    // Device control and timecode (device_control.cpp).
    STDMETHOD(GetTimecode)(BSTR* pVal) override;
    STDMETHOD(DVCamMode)(LONG mode, LONG* ret) override;
    STDMETHOD(SeekDV)(LONG hour, LONG minute, LONG second, LONG frame, LONG* ret) override;
    STDMETHOD(setVCREnabled)(LONG bEnabled, LONG* ret) override;

private:
    /// Stops and frees the context when this is the last VideoWrite.
    ~VideoWrite() override;

    FileName fileName;      ///< file to send (SourceFilename)
    HWND notifyWindow = 0;  ///< SetNotify: graph events are posted there
    LONG notifyMessage = 0;
    HWND videoWindowHandle = 0;  ///< hosts the video
    LONG decodeSize = DVRESOLUTION_HALF;
    LONG dvType = 1;         ///< 1 Type 1, any other value Type 2
    std::string lastAction;  ///< SetOptions action last received (ANSI, 255 at most)
};

}  // namespace streva
