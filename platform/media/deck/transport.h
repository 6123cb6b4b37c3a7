/// The virtual deck's tape transport: how each transport mode moves the tape, counted in deck
/// frame ticks (the deck's own video clock at the tape's frame rate), with the tape's ends.
#pragma once

#include <cstdint>

#include "platform/media/extdevice.h"

namespace kt::media::deck {

/// What the deck sends while in a mode.
enum class DeckPicture {
    None,    ///< nothing (stopped, winding, recording)
    Moving,  ///< the frame under the head on every tick, at the tape's speed
    Still,   ///< the same frame on every tick
};

/// One transport mode: the tape's speed in frames per tick (speedNum / speedDen, negative
/// backwards), a move made once when the mode is entered (the frame steps), and the picture.
struct TransportMode {
    LONG mode;
    int speedNum;
    int speedDen;
    int step;
    DeckPicture picture;
};

/// Winding moves 30 frames per tick: an hour of tape in two minutes, as decks wind.
inline constexpr int kWindSpeed = 30;
/// Fastest play shows every tenth frame; slowest play each frame ten times.
inline constexpr int kFastestPlay = 10;
inline constexpr int kSlowestPlay = 10;

inline constexpr TransportMode kTransportModes[] = {
    {ED_MODE_PLAY, 1, 1, 0, DeckPicture::Moving},
    {ED_MODE_STOP, 0, 1, 0, DeckPicture::None},
    {ED_MODE_FREEZE, 0, 1, 0, DeckPicture::Still},
    {ED_MODE_FF, kWindSpeed, 1, 0, DeckPicture::None},
    {ED_MODE_REW, -kWindSpeed, 1, 0, DeckPicture::None},
    {ED_MODE_RECORD, 0, 1, 0, DeckPicture::None},
    {ED_MODE_STEP_FWD, 0, 1, 1, DeckPicture::Still},
    {ED_MODE_STEP_REV, 0, 1, -1, DeckPicture::Still},
    {ED_MODE_PLAY_FASTEST_FWD, kFastestPlay, 1, 0, DeckPicture::Moving},
    {ED_MODE_PLAY_SLOWEST_FWD, 1, kSlowestPlay, 0, DeckPicture::Moving},
    {ED_MODE_PLAY_FASTEST_REV, -kFastestPlay, 1, 0, DeckPicture::Moving},
    {ED_MODE_PLAY_SLOWEST_REV, -1, kSlowestPlay, 0, DeckPicture::Moving},
};

/// The table entry of a mode; null for one the transport does not take (ED_MODE_THAW is
/// handled apart: it resumes play from a still picture).
PLATFORM_API const TransportMode* FindTransportMode(LONG mode);

/// The transport as a function of the deck's frame ticks. A mode set at tick t takes effect from
/// tick t + 1, which shows the frame under the head; the tape then moves at the mode's speed
/// (truncated toward zero, so slow play forward and back hold each frame alike). Running into
/// either end of the tape, the transport stops there (ED_MODE_STOP) after showing the last
/// frame reached. Not thread-safe: the deck serialises calls.
class PLATFORM_API DeckTransport {
public:
    explicit DeckTransport(std::int64_t frames = 0) : frames_(frames < 0 ? 0 : frames) {}

    struct State {
        LONG mode;
        std::int64_t position;  ///< the frame under the head
        DeckPicture picture;
        bool ranToEnd = false;  ///< a moving mode ran into an end of the tape and stopped there
    };
    /// The transport at `tick` (at or after the last change).
    State At(std::int64_t tick) const;
    /// Changes the mode at `tick`; ED_MODE_THAW plays on from a still picture and does nothing
    /// otherwise. False (nothing changes) for a mode the transport does not take.
    bool SetMode(LONG mode, std::int64_t tick);
    /// Puts the head on `frame` (clamped to the tape) and holds the picture there, as a deck
    /// does after a locate.
    void Seek(std::int64_t frame, std::int64_t tick);
    /// The tape's speed at `tick` in frames per tick (0 when standing).
    double Rate(std::int64_t tick) const;
    std::int64_t frames() const { return frames_; }

private:
    std::int64_t Last() const { return frames_ - 1; }
    /// The tick at which a moving mode reaches the end it moves to.
    std::int64_t EndTick() const;

    std::int64_t frames_;
    const TransportMode* mode_ = FindTransportMode(ED_MODE_STOP);
    std::int64_t anchorTick_ = 0;  // when mode_ was set
    std::int64_t anchorPos_ = 0;   // the frame under the head then
};

}  // namespace kt::media::deck
