/// The AVI Splitter: opens the file source's byte stream as a DV file when its input connects.
#include "platform/media/filters/avi_splitter.h"

#include "platform/media/classes.h"
#include "platform/media/filters/bytestream.h"
#include "platform/media/uuids.h"
#include "platform/window/debug.h"

namespace kt::media {

// Turns a connected byte stream into parsed DV contents that the base class streams out.
// Connecting the input fetches the peer's byte source, opens it as a DV file and hands the result
// to the base; disconnecting takes it away again. Output pins are left to the base class.
AviSplitter::AviSplitter() : DvFileStreamer(CLSID_AviSplitter, "AVI Splitter") {
    input_ = AddInputPin(u"input pin", {MediaType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi),
                                        MediaType(MEDIATYPE_Stream, MEDIASUBTYPE_dvsd)});
}

HRESULT AviSplitter::CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) {
    if (&pin == input_) return Filter::CheckMediaType(pin, type);
    return DvFileStreamer::CheckMediaType(pin, type);
}

HRESULT AviSplitter::OnConnect(Pin& pin) {
    if (&pin != input_) return S_OK;
    ComPtr<IByteStreamSource> stream;
    std::shared_ptr<const formats::ByteSource> source;
    // The peer must offer IByteStreamSource; a matching media type alone is not enough.
    if (FAILED(input_->Peer()->QueryInterface(IID_IByteStreamSource, stream.PutVoid())) ||
        FAILED(stream->GetByteSource(&source)))
        return E_NOINTERFACE;
    auto contents = OpenDvFile(std::move(source), "the file");
    if (!contents) {
        OutputDebugStringA(("AVI Splitter: " + contents.status().message()).c_str());
        return VFW_E_INVALID_FILE_FORMAT;
    }
    // Reached only after parsing succeeded, so a refused file never replaces the current contents.
    SetContents(std::move(contents.value()));
    return S_OK;
}

void AviSplitter::OnDisconnect(Pin& pin) {
    // Only the input's disconnect drops the contents; an output can disconnect and reconnect to
    // the same file.
    if (&pin == input_) SetContents(nullptr);
}

static const MediaClassRegistration kAviSplitterClass{{
    .clsid = CLSID_AviSplitter,
    .name = u"AVI Splitter",
    .create = &CreateObject<AviSplitter>,
    .merit = MERIT_NORMAL,
    .inputs = {{MEDIATYPE_Stream, MEDIASUBTYPE_Avi}, {MEDIATYPE_Stream, MEDIASUBTYPE_dvsd}},
    .outputs = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd},
                {MEDIATYPE_Video, MEDIASUBTYPE_dvsd},
                {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}},
}};

}  // namespace kt::media
