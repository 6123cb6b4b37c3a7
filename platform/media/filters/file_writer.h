/// The File Writer (CLSID_FileWriter): the file a multiplexer (or a byte stream) writes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "formats/riff_io.h"
#include "platform/media/filter.h"
#include "platform/media/filters/bytestream.h"

namespace kt::media {

/// Bytes a file writer holds for its thread to write: about 6.5 seconds of DV (3.6 MB/s), so
/// that a disk that stalls that long costs no frame. Past it, whoever writes waits (the device
/// then counts the frames it could not send).
inline constexpr std::size_t kFileWriterQueueBytes = std::size_t{24} << 20;

/// Opens the file of a file writer; tests hand in sinks of their own (a disk that fills up, one
/// that stalls).
using FileSinkOpener =
    std::function<formats::Result<std::unique_ptr<formats::ByteSink>>(const std::string& path)>;
/// How file writers open their files from their next start on; empty: the file itself.
PLATFORM_API void SetFileWriterOpener(FileSinkOpener opener);
/// The queue of file writers from their next start on (kFileWriterQueueBytes unless set); 0
/// writes on the caller's thread, with no queue (for comparison in benchmarks).
PLATFORM_API void SetFileWriterQueueBytes(std::size_t bytes);

/// Writes a file named by IFileSinkFilter::SetFileName. Pin "in" takes MEDIATYPE_Stream (any
/// subtype). The file is created anew (an existing one emptied) when the graph pauses; the AVI
/// Mux writes it at random through IByteStreamSink, and samples that arrive on the pin are
/// written at their start time taken as a byte offset (appended when they have none). The file
/// is closed at stop once the multiplexer has finished with it. A failed write is reported as
/// EC_ERRORABORT; end of stream gives EC_COMPLETE.
///
/// Writes go through a queue of kFileWriterQueueBytes to a thread of the writer's own (a
/// Worker: background work between streaming steps on the simulated clock, where the queue has
/// no bound), so the streaming thread never waits for the disk. A write that fails is reported
/// by the next write, sync or close of the file; from then on nothing more is written, and a
/// truncation after it keeps the file to the end of the last write that made it.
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
