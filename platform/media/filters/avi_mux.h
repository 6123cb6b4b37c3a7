/// The AVI Mux (CLSID_AviDest): DV streams into a DV AVI file, Type 1 or Type 2.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "formats/avi_writer.h"
#include "platform/media/filter.h"

namespace kt::media {

/// Writes the DV streams it receives into a DV AVI file with the formats library's writer
/// (OpenDML indexes, RIFF segments past 1 GiB, and the legacy idx1 when the compatibility index
/// is on).
///
/// Pins: inputs "Input 01", "Input 02" ... (a new one appears whenever the last free one is
/// connected) take MEDIATYPE_Interleaved / dvsd (a Type 1 file: that one stream alone), or
/// MEDIATYPE_Video / dvsd and MEDIATYPE_Audio / PCM 16-bit (a Type 2 file: one of each);
/// other mixes are refused at connection. "AVI Out" gives MEDIATYPE_Stream / MEDIASUBTYPE_Avi
/// to the file writer (CLSID_FileWriter), whose file it writes through IByteStreamSink.
///
/// The file is created when the graph pauses, gets every sample in arrival order, and is
/// finished (indexes, headers) when the graph stops. A failed write (disk full ...) is reported
/// once as EC_ERRORABORT with the write's HRESULT; later samples are refused (S_FALSE) and the
/// file keeps every frame before the failure, finished at stop.
///
/// IConfigAviMux: the compatibility index defaults to on; the master stream (-1: none) is
/// kept and reported, DV streams needing no rate matching. IConfigInterleaving: every mode is
/// kept and reported; samples are written as they arrive in each (DV sources deliver a
/// frame's video and audio together).
class AviMux final : public With<Filter, IConfigAviMux, IConfigInterleaving, IAviMuxFrames> {
public:
    AviMux();
    ~AviMux() override;

    // IConfigAviMux
    STDMETHOD(SetMasterStream)(LONG stream) override;
    STDMETHOD(GetMasterStream)(LONG* stream) override;
    STDMETHOD(SetOutputCompatibilityIndex)(BOOL oldIndex) override;
    STDMETHOD(GetOutputCompatibilityIndex)(BOOL* oldIndex) override;
    // IConfigInterleaving
    STDMETHOD(put_Mode)(InterleavingMode mode) override;
    STDMETHOD(get_Mode)(InterleavingMode* mode) override;
    STDMETHOD(put_Interleaving)
    (const REFERENCE_TIME* interleave, const REFERENCE_TIME* preroll) override;
    STDMETHOD(get_Interleaving)(REFERENCE_TIME* interleave, REFERENCE_TIME* preroll) override;
    // IAviMuxFrames
    STDMETHOD(SetFrameLimit)(LONGLONG frames) override;
    STDMETHOD(GetFramesWritten)(LONGLONG* frames) override;

protected:
    HRESULT CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) override;
    HRESULT OnConnect(Pin& pin) override;
    HRESULT OnPause() override;
    void OnStop() override;
    HRESULT Receive(InputPin& pin, IMediaSample* sample) override;

private:
    enum class Role { None, Interleaved, Video, Audio };
    static Role RoleOf(const AM_MEDIA_TYPE& type);
    HRESULT OpenFile();
    HRESULT Failed(const formats::Status& status);

    OutputPin* output_;
    std::vector<InputPin*> inputs_;

    // Settings (filter lock).
    LONG masterStream_ = -1;
    bool compatibilityIndex_ = true;
    InterleavingMode mode_ = INTERLEAVE_CAPTURE;
    REFERENCE_TIME interleave_ = kUnitsPerSecond;
    REFERENCE_TIME preroll_ = 0;
    std::int64_t frameLimit_ = 0;

    // The file of the current run: writes from the streaming thread, open and finish from the
    // window thread.
    std::mutex writeMutex_;
    std::unique_ptr<formats::DvAviWriter> writer_;
    std::vector<std::pair<InputPin*, Role>> roles_;
    bool failed_ = false;
    std::int64_t limit_ = 0;        // frameLimit_ when the run began
    std::int64_t audioChunks_ = 0;  // audio buffers written (one a frame from a DV splitter)
    bool limitReported_ = false;    // EC_STREAM_CONTROL_STOPPED sent
    std::atomic<std::int64_t> framesWritten_{0};
};

}  // namespace kt::media
