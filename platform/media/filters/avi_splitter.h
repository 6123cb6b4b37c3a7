/// The AVI Splitter (CLSID_AviSplitter): the file source's DV AVI file as paced streams.
#pragma once

#include "platform/media/filters/dv_file_stream.h"

namespace kt::media {

/// Parses the byte stream of the file source (CLSID_AsyncReader) with the formats library's DV
/// AVI reader and sends its streams as DvFileStreamer does.
///
/// Pins: "input pin" takes MEDIATYPE_Stream / MEDIASUBTYPE_Avi (or MEDIASUBTYPE_dvsd for a raw
/// DV file). Connecting it reads the file's headers and index; a file that is not DV AVI
/// refuses the connection (VFW_E_INVALID_FILE_FORMAT). The outputs then offer:
/// - Type 1 file or raw DV: "Stream 00", MEDIATYPE_Interleaved / dvsd with the file's DVINFO;
/// - Type 2 file: "Stream 00", MEDIATYPE_Video / dvsd, and "Stream 01", MEDIATYPE_Audio / PCM
///   in the file's format, carrying the samples of each frame's period with that frame.
/// Disconnecting the input breaks the outputs' connections.
class AviSplitter final : public DvFileStreamer {
public:
    AviSplitter();

protected:
    HRESULT CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) override;
    HRESULT OnConnect(Pin& pin) override;
    void OnDisconnect(Pin& pin) override;

private:
    InputPin* input_;
};

}  // namespace kt::media
