/// The File Writer (CLSID_FileWriter): the file a multiplexer (or a byte stream) writes.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "formats/riff_io.h"
#include "platform/media/filter.h"
#include "platform/media/filters/bytestream.h"

namespace kt::media {

/// Writes a file named by IFileSinkFilter::SetFileName. Pin "in" takes MEDIATYPE_Stream (any
/// subtype). The file is created anew (an existing one emptied) when the graph pauses; the AVI
/// Mux writes it at random through IByteStreamSink, and samples that arrive on the pin are
/// written at their start time taken as a byte offset (appended when they have none). The file
/// is closed at stop once the multiplexer has finished with it. A failed write is reported as
/// EC_ERRORABORT; end of stream gives EC_COMPLETE.
class FileWriter final : public With<RendererFilter, IFileSinkFilter, IByteStreamSink> {
public:
    FileWriter();

    // IFileSinkFilter
    /// E_POINTER for null, E_INVALIDARG for an empty name, VFW_E_NOT_STOPPED unless stopped.
    STDMETHOD(SetFileName)(LPCOLESTR file, const AM_MEDIA_TYPE* type) override;
    /// The name (CoTaskMemFree it) and the type given with it; E_FAIL before SetFileName.
    STDMETHOD(GetCurFile)(LPOLESTR* file, AM_MEDIA_TYPE* type) override;

    // IByteStreamSink
    STDMETHOD(OpenByteSink)(std::shared_ptr<formats::ByteSink>* sink) override;

protected:
    HRESULT OnPause() override;
    void OnStop() override;
    HRESULT Render(IMediaSample* sample) override;

private:
    HRESULT Open();  // mutex_ held

    std::mutex mutex_;
    std::u16string file_;
    MediaType type_;
    std::shared_ptr<formats::ByteSink> sink_;  // the file of the current run
    std::uint64_t position_ = 0;               // where an untimed sample goes
    bool failed_ = false;
};

}  // namespace kt::media
