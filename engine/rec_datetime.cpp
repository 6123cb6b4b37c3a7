// Recording date and time: consistent reads of the VauxTap area and the BCD decoding of its
// REC DATE and REC TIME packs; the stored time-gap notification.
#include <cstring>

#include "components/vauxtap/vauxtap.h"
#include "engine/graph_context.h"
#include "engine/video_capture.h"
#include "formats/dv_frame.h"
#include "formats/dv_packs.h"

namespace streva {
namespace {

/// A tap writing the area: every tap of the process shares one lock, so any of them gives a
/// consistent copy.
ComPtr<IVauxTap> WritingTap() {
    for (const std::unique_ptr<GraphContext>* c : {&captureContext, &writeContext})
        if (*c && (*c)->vauxTap)
            if (auto tap = (*c)->vauxTap.As<IVauxTap>()) return tap;
    return nullptr;
}

/// Data bytes 2 to 4 (PC2..PC4) of REC DATE or REC TIME as the area holds it; zeros when
/// neither of its places does.
std::array<BYTE, 3> PackData(const std::array<BYTE, kVauxAreaSize>& area, BYTE id) {
    if (const auto pack = formats::vauxAreaPack(area, id))
        return {(*pack)[2], (*pack)[3], (*pack)[4]};
    return {0, 0, 0};
}

}  // namespace

std::array<BYTE, kVauxAreaSize> ReadVauxArea() {
    std::array<BYTE, kVauxAreaSize> copy;
    if (auto tap = WritingTap(); tap && tap->ReadVauxBuffer(copy.data(), LONG(copy.size())) == S_OK)
        return copy;
    return vauxArea;  // no tap writes it
}

void ClearVauxArea() {
    if (auto tap = WritingTap(); tap && tap->ClearVauxBuffer() == S_OK) return;
    vauxArea.fill(0);
}

DVDate DecodeDVDate(const std::array<BYTE, kVauxAreaSize>& area) {
    const std::array<BYTE, 3> d = PackData(area, formats::pack_id::kRecDate);
    return {.year = formats::bcdField(d[2], 0xF),
            .month = formats::bcdField(d[1], 1),
            .day = formats::bcdField(d[0], 3)};
}

DVTime DecodeDVTime(const std::array<BYTE, kVauxAreaSize>& area) {
    const std::array<BYTE, 3> t = PackData(area, formats::pack_id::kRecTime);
    const BYTE* w = area.data() + formats::kVauxArea.timecode;
    return {.hour = formats::bcdField(t[2], 3),
            .minute = formats::bcdField(t[1], 7),
            .second = formats::bcdField(t[0], 7),
            .ret = LONG(std::uint32_t(w[0]) | std::uint32_t(w[1]) << 8 | std::uint32_t(w[2]) << 16 |
                        std::uint32_t(w[3]) << 24)};
}

HRESULT VideoCapture::GetDVDate(LONG* year, LONG* month, LONG* day, LONG* ret) {
    if (!year || !month || !day || !ret) return E_POINTER;
    const DVDate date = DecodeDVDate(ReadVauxArea());
    *year = date.year;
    *month = date.month;
    *day = date.day;
    *ret = 0;
    return S_OK;
}

HRESULT VideoCapture::GetDVTime(LONG* hour, LONG* minute, LONG* second, LONG* ret) {
    if (!hour || !minute || !second || !ret) return E_POINTER;
    const DVTime time = DecodeDVTime(ReadVauxArea());
    *hour = time.hour;
    *minute = time.minute;
    *second = time.second;
    *ret = time.ret;
    return S_OK;
}

HRESULT VideoCapture::SetTimeGapNotify(LONG hWnd, LONG Msg, LONG* ret) {
    notifyWindow = HWND(hWnd);
    notifyMessage = Msg;
    if (ret) *ret = 0;
    return S_OK;
}

}  // namespace streva
