/// The DV Splitter (CLSID_DVSplitter): interleaved DV in, DV video and 16-bit PCM audio out.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/dv_frame.h"
#include "platform/media/filter.h"

namespace kt::media {

/// Splits a DV system stream into DV video and PCM audio.
///
/// Pins: "Input" takes MEDIATYPE_Interleaved / dvsd (one DV frame per sample, DVINFO format);
/// "DVVidOut0" gives MEDIATYPE_Video / dvsd (the frames unchanged); "AudOut00" gives
/// MEDIATYPE_Audio / PCM, 16-bit stereo, of the first channel pair. The outputs connect once
/// the input has: the system comes from the input type, the audio rate from its DVINFO's AAUX
/// source pack (48 kHz when there is none).
///
/// Each frame gives one audio sample of that frame's sample count (1600 to 1602 at 48 kHz on
/// 525/60, varying frame by frame), so audio and video keep in step: a frame without audio
/// gives silence, and a frame recorded at another rate is resampled to the output's rate.
/// A sample that is not a DV frame is counted and skipped.
class PLATFORM_API DvSplitter final : public Filter {
public:
    DvSplitter();

    /// Samples skipped because they held no DV frame.
    LONGLONG DamagedFrames() const { return damaged_; }

protected:
    HRESULT CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) override;
    HRESULT OnConnect(Pin& pin) override;
    void OnDisconnect(Pin& pin) override;
    void DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) override;
    void OnStop() override;
    HRESULT Receive(InputPin& pin, IMediaSample* sample) override;

private:
    HRESULT DeliverAudio(const formats::DvSystem& system, std::span<const BYTE> frame,
                         const SampleProps& props);

    InputPin* input_;
    OutputPin* video_;
    OutputPin* audio_;
    int audioRate_ = 48000;   // of the audio output
    LONGLONG frames_ = 0;     // frames since the stream started: the audio sample pattern
    bool videoDone_ = false;  // downstream of an output wants no more until the next run
    bool audioDone_ = false;
    std::atomic<LONGLONG> damaged_{0};
    std::vector<std::int16_t> pcm_;
    std::vector<std::int16_t> resampled_;
};

}  // namespace kt::media
