// VauxTap: an in-place DV video filter that copies each frame's recording stamp into a
// caller's area; an in-process server of its own.
#include "components/vauxtap/vauxtap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "formats/dv_frame.h"
#include "formats/dv_packs.h"
#include "platform/com/classfactory.h"
#include "platform/media/filter.h"
#include "platform/media/with.h"

namespace {

using kt::media::MediaType;

constexpr std::size_t kAreaSize = formats::kVauxAreaSize;

/// The DV video the tap accepts and passes on unchanged.
bool IsDvVideo(const AM_MEDIA_TYPE& type) {
    return type.majortype == MEDIATYPE_Video &&
           (type.subtype == MEDIASUBTYPE_dvsd || type.subtype == MEDIASUBTYPE_dvsl ||
            type.subtype == MEDIASUBTYPE_dvhd);
}

/// The lock of every tap in the process: taps may share one area (a capture added to a graph
/// that previews), so a reader going through any of them sees no frame half written.
std::mutex& AreaMutex() {
    static std::mutex mutex;
    return mutex;
}

/// Whether an area filled by fillVauxArea holds a REC DATE or REC TIME pack with data.
bool HasStamp(const std::array<BYTE, kAreaSize>& area) {
    const auto withData = [&](std::size_t at, BYTE id) {
        return area[at] == id && !std::all_of(area.begin() + at + 1, area.begin() + at + 5,
                                              [](BYTE b) { return b == 0xFF; });
    };
    for (int i = 0; i < 2; ++i)
        if (withData(formats::kVauxArea.recDate[i], formats::pack_id::kRecDate) ||
            withData(formats::kVauxArea.recTime[i], formats::pack_id::kRecTime))
            return true;
    return false;
}

class VauxTap final : public kt::media::With<kt::media::TransformFilter, IVauxTap> {
public:
    VauxTap() : With(CLSID_VauxTap, /*inPlace=*/true) {
        kt::com::ThisModule().ObjectCreated();
        in()->SetMediaTypes({MediaType(MEDIATYPE_Video, MEDIASUBTYPE_dvsd)});
    }
    ~VauxTap() override { kt::com::ThisModule().ObjectDestroyed(); }

    STDMETHOD(GetFrameCount)(LONG* frames) override {
        if (!frames) return E_POINTER;
        std::lock_guard lock(AreaMutex());
        *frames = frames_;
        return S_OK;
    }
    STDMETHOD(GetDatedFrameCount)(LONG* frames) override {
        if (!frames) return E_POINTER;
        std::lock_guard lock(AreaMutex());
        *frames = datedFrames_;
        return S_OK;
    }
    STDMETHOD(GetVauxBufferLength)(LONG* length) override {
        if (!length) return E_POINTER;
        std::lock_guard lock(AreaMutex());
        *length = length_;
        return S_OK;
    }
    STDMETHOD(ReadVauxBuffer)(BYTE* dest, LONG length) override {
        if (!dest) return E_POINTER;
        if (length < LONG(kAreaSize)) return E_INVALIDARG;
        std::lock_guard lock(AreaMutex());
        if (!area_) return E_UNEXPECTED;
        std::memcpy(dest, area_, kAreaSize);
        return S_OK;
    }
    STDMETHOD(ClearVauxBuffer)() override {
        std::lock_guard lock(AreaMutex());
        if (!area_) return E_UNEXPECTED;
        std::memset(area_, 0, kAreaSize);
        return S_OK;
    }
    STDMETHOD(DetachVauxBuffer)() override { return SetVauxBuffer(nullptr, 0); }
    STDMETHOD(SetVauxBuffer)(BYTE* buffer, LONG length) override {
        if (buffer ? length < LONG(kAreaSize) : length != 0) return E_INVALIDARG;
        std::lock_guard lock(AreaMutex());
        area_ = buffer;
        length_ = length;
        return S_OK;
    }

protected:
    HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override {
        return IsDvVideo(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT OnPause() override {
        if (state() == State_Stopped) {
            std::lock_guard lock(AreaMutex());
            frames_ = 0;
            datedFrames_ = 0;
        }
        return TransformFilter::OnPause();
    }

    /// Streaming thread: reads the frame's packs into a local area first, so the caller's area
    /// is locked only for the copy.
    HRESULT TransformInPlace(IMediaSample* sample) override {
        const std::span<const BYTE> frame = kt::media::SampleData(sample);
        if (!formats::frameSystem(frame)) return S_OK;  // not a DV frame: passed on, not read
        std::array<BYTE, kAreaSize> next;
        formats::fillVauxArea(frame, next);
        const bool dated = HasStamp(next);
        std::lock_guard lock(AreaMutex());
        ++frames_;
        if (dated) ++datedFrames_;
        if (area_) std::memcpy(area_, next.data(), kAreaSize);
        return S_OK;
    }

private:
    // Guarded by AreaMutex(): the caller's area and the counts.
    BYTE* area_ = nullptr;
    LONG length_ = 0;
    LONG frames_ = 0;
    LONG datedFrames_ = 0;
};

const kt::com::ClassRegistrar kRegisterVauxTap{{
    .clsid = CLSID_VauxTap,
    .create = &kt::media::CreateObject<VauxTap>,
    .description = "VauxTap Class",
    .progId = "VauxTap.VauxTap.1",
    .versionIndependentProgId = "VauxTap.VauxTap",
    .threadingModel = "Both",
}};

}  // namespace

KT_COM_SERVER_EXPORTS()
