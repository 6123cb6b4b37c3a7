/// The DV Muxer (CLSID_DVMux): DV video and PCM audio back into interleaved DV frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "formats/dv_frame.h"
#include "platform/media/filter.h"

namespace kt::media {

/// Writes a PCM stream into the audio blocks of a DV video stream (through the formats
/// library's audio insertion), giving interleaved DV as a device input or a Type 1 file takes.
///
/// Pins: "Video" takes MEDIATYPE_Video / dvsd; "Audio" takes MEDIATYPE_Audio / PCM, 16-bit,
/// mono or stereo, at 48, 44.1 or 32 kHz; "Output" gives MEDIATYPE_Interleaved / dvsd with a
/// DVINFO that describes the audio. The output connects once the video input has.
///
/// Each frame gets its audio in arrival order: the next audio sample whole, when DV can hold
/// that many for the frame (the DV Splitter and the AVI Splitter send one per frame, 1600 to
/// 1602 samples at 48 kHz on 525/60, in whatever pattern the source has), otherwise the next
/// run of samples the frame's place in the stream calls for. Time stamps are not compared: a
/// file's chunks are its frames' audio whatever times the splitter gives them, so every sample
/// goes out, each frame with the count it had. A frame waits for its audio while at most two
/// frames are held, then goes out with silence in place of what is missing; audio more than
/// two seconds ahead of the video is dropped. So memory stays bounded whatever the streams do.
/// Without an audio connection the frames pass unchanged.
class PLATFORM_API DvMuxer final : public Filter {
public:
    DvMuxer();

    /// Audio samples dropped or padded with silence because the streams did not keep in step.
    LONGLONG AudioMismatchSamples() const { return mismatch_; }

protected:
    HRESULT CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) override;
    HRESULT OnConnect(Pin& pin) override;
    void OnDisconnect(Pin& pin) override;
    void DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) override;
    void OnStop() override;
    HRESULT Receive(InputPin& pin, IMediaSample* sample) override;
    HRESULT EndOfStream(InputPin& pin) override;

private:
    struct Held {
        ComPtr<IMediaSample> sample;  // of the output pool, the video frame copied in
        const formats::DvSystem* system;
    };
    /// A run of stereo samples as it arrived.
    struct Chunk {
        std::vector<std::int16_t> pcm;
    };

    HRESULT ReceiveVideo(IMediaSample* sample);
    void ReceiveAudio(IMediaSample* sample);
    /// The samples the oldest held frame takes, and whether they are all there.
    std::size_t AudioFor(const Held& frame, bool* ready) const;
    /// Moves `count` samples from the queue into framePcm_ (silence where it runs out).
    void TakeAudio(std::size_t count);
    /// Sends held frames whose audio is there; with `force`, the oldest one in any case.
    HRESULT Emit(bool force);
    HRESULT EmitOldest();
    void UpdateOutputType();
    void ResetStream();

    InputPin* video_;
    InputPin* audio_;
    OutputPin* output_;
    int audioRate_ = 48000;
    int audioChannels_ = 2;

    // Streaming state (stream lock).
    std::deque<Held> held_;
    std::deque<Chunk> audioQueue_;  // stereo samples not yet written
    std::size_t headTaken_ = 0;     // samples of the first chunk already written
    std::size_t queued_ = 0;        // samples in the queue, less headTaken_
    std::vector<std::int16_t> framePcm_;
    LONGLONG framesOut_ = 0;
    bool videoEnded_ = false;
    bool audioEnded_ = false;
    HRESULT downstream_ = S_OK;  // the output's last refusal
    std::atomic<LONGLONG> mismatch_{0};
};

}  // namespace kt::media
