/// Streaming a DV file at its frame rate: what the AVI Splitter and the DV file source share.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "formats/avi_reader.h"
#include "formats/dv_file.h"
#include "formats/riff_io.h"
#include "platform/media/streaming.h"

namespace kt::media {

/// What a DV file holds, as the streams a source sends.
struct DvFileContents {
    std::unique_ptr<formats::DvFile> file;
    const formats::DvSystem* system = &formats::kDv525;
    LONGLONG frames = 0;
    /// The streams' types: MEDIATYPE_Interleaved (Type 1, raw DV), or MEDIATYPE_Video then
    /// MEDIATYPE_Audio PCM (Type 2; the audio only when the file has it).
    std::vector<MediaType> types;
    bool separateAudio = false;  ///< stream 1 carries the PCM of each frame's period

    /// The AVI reader, null for raw DV.
    const formats::DvAviReader* avi() const { return file->avi(); }
    /// Reads frame n into `out` (resized to the frame size); a damaged frame is an error.
    formats::Status ReadFrame(LONGLONG n, std::vector<BYTE>& out) const;
};

/// Opens `source` with the DV file opener (`name` names it in messages). A file it refuses
/// gives the reason as an error.
formats::Result<std::shared_ptr<const DvFileContents>> OpenDvFile(
    std::shared_ptr<const formats::ByteSource> source, const std::string& name);

/// A source that sends a DV file's streams paced by the one clock: frame n when the run's
/// stream time reaches n / frame rate, each frame's audio with it, then end of stream after the
/// last frame. Each run from stopped starts at the first frame. A frame that cannot be read is
/// counted and skipped (the next sample is marked as a discontinuity); a failed delivery
/// downstream ends the stream with EC_ERRORABORT.
///
/// Output pins "Stream 00", "Stream 01" appear as a file needs them and stay for the filter's
/// life (a pin is never removed while someone may hold it); after a file with fewer streams the
/// extra pin offers no type.
class DvFileStreamer : public SourceFilter {
public:
    /// Frames skipped because they could not be read.
    LONGLONG DamagedFrames() const { return damaged_; }

protected:
    DvFileStreamer(const CLSID& clsid, std::string loopName);
    ~DvFileStreamer() override;

    /// The file whose streams the outputs carry; null clears them and breaks their
    /// connections. Window thread, stopped.
    void SetContents(std::shared_ptr<const DvFileContents> contents);
    bool HasContents() const { return contents_ != nullptr; }
    /// Whether an output of the current file is connected.
    bool OutputsConnected() const;

    HRESULT CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) override;
    void DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) override;
    void OnStop() override;
    std::optional<REFERENCE_TIME> Produce(REFERENCE_TIME streamNow) override;

private:
    OutputPin* OutputAt(std::size_t index);
    /// What sending a frame left the stream to do.
    enum class Next { Go, End, Stopping };
    Next SendFrame(const DvFileContents& file, LONGLONG n);
    Next Deliver(std::size_t output, std::span<const BYTE> data, const SampleProps& props);

    std::vector<OutputPin*> outputs_;
    std::shared_ptr<const DvFileContents> contents_;

    // Streaming state (the loop's; reset at stop).
    LONGLONG next_ = 0;
    bool gap_ = true;  // the next sample follows a gap (the start, a skipped frame)
    std::vector<bool> done_;
    std::vector<BYTE> frame_;
    std::vector<BYTE> audio_;
    std::atomic<LONGLONG> damaged_{0};
};

}  // namespace kt::media
