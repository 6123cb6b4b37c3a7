/// The virtual deck's tape transport: positions and modes as functions of the deck's ticks.
#include "platform/media/deck/transport.h"

#include <algorithm>
#include <limits>

namespace kt::media::deck {
namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// Rounds up for a non-negative `a` and a positive `b`, which is what EndTick passes.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

}  // namespace

const TransportMode* FindTransportMode(LONG mode) {
    for (const TransportMode& m : kTransportModes)
        if (m.mode == mode) return &m;
    return nullptr;
}

// Playing 100 frames from frame 0 at tick 10 ends at tick 10 + 1 + 99 = 110, which still shows
// frame 99; tick 111 is stopped. Winding covers the same 99 frames in 4 ticks, rounded up, and At
// clamps the overshoot.
std::int64_t DeckTransport::EndTick() const {
    const std::int64_t num = mode_->speedNum;
    const std::int64_t den = mode_->speedDen;
    if (num == 0) return kNever;
    const std::int64_t distance = num > 0 ? Last() - anchorPos_ : anchorPos_;
    return anchorTick_ + 1 + CeilDiv(distance * den, num > 0 ? num : -num);
}

DeckTransport::State DeckTransport::At(std::int64_t tick) const {
    const bool moving = mode_->speedNum != 0;
    if (frames_ == 0) return {moving ? ED_MODE_STOP : mode_->mode, 0, DeckPicture::None, moving};
    if (!moving) return {mode_->mode, anchorPos_, mode_->picture};
    if (tick > EndTick())
        return {ED_MODE_STOP, mode_->speedNum > 0 ? Last() : 0, DeckPicture::None, true};
    // The tick of the change and the one after it both count as 0 elapsed, so the head has not
    // moved yet.
    const std::int64_t elapsed = std::max<std::int64_t>(0, tick - anchorTick_ - 1);
    const std::int64_t pos = anchorPos_ + mode_->speedNum * elapsed / mode_->speedDen;
    return {mode_->mode, std::clamp<std::int64_t>(pos, 0, Last()), mode_->picture};
}

// The position is taken under the old mode before the new one replaces it. Two forward steps
// within one tick therefore add up to two frames.
bool DeckTransport::SetMode(LONG mode, std::int64_t tick) {
    const State now = At(tick);
    if (mode == ED_MODE_THAW) {
        if (now.picture != DeckPicture::Still) return true;
        mode = ED_MODE_PLAY;
    }
    const TransportMode* m = FindTransportMode(mode);
    if (!m) return false;
    mode_ = m;
    anchorTick_ = tick;
    // On an empty tape Last() is -1; the inner maximum keeps the clamp's bounds in order.
    anchorPos_ =
        std::clamp<std::int64_t>(now.position + m->step, 0, std::max<std::int64_t>(0, Last()));
    return true;
}

void DeckTransport::Seek(std::int64_t frame, std::int64_t tick) {
    mode_ = FindTransportMode(ED_MODE_FREEZE);
    anchorTick_ = tick;
    anchorPos_ = std::clamp<std::int64_t>(frame, 0, std::max<std::int64_t>(0, Last()));
}

double DeckTransport::Rate(std::int64_t tick) const {
    const State now = At(tick);
    // Looks up the mode in force at the tick, so a wind that has run into the end gives 0.
    const TransportMode* m = FindTransportMode(now.mode);
    return m && m->speedNum != 0 ? double(m->speedNum) / m->speedDen : 0.0;
}

}  // namespace kt::media::deck
