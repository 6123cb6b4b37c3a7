/// What the transport tests share: the capture window's fixture, the deck's state, the timecode
/// shown, and a long tape of several shots.
#pragma once

#include <QLineEdit>
#include <QStringList>

#include "app/capture/tests/capture_test_support.h"
#include "app/transport/transport_panel.h"
#include "platform/window/timers.h"

namespace kt::app::testing {

/// Three dated shots of 150 frames (five seconds) each, the timecode from 00:00:00:00, so that
/// the deck's track numbers (which count frames from the start of the tape) meet the timecode.
inline formats::TapePlan ThreeShotTape() {
    formats::TapePlan plan;
    plan.shots = {{.frames = 150, .recorded = formats::RecordingDateTime{4, 5, 6, 12, 34, 56}},
                  {.frames = 150, .recorded = formats::RecordingDateTime{4, 5, 6, 12, 41, 7}},
                  {.frames = 150, .recorded = formats::RecordingDateTime{4, 5, 7, 8, 0, 0}}};
    return plan;
}
/// The tape frame of a timecode of the first minute (where drop-frame counting, which the track
/// numbers follow, and the tape's 30-frame count agree).
inline std::int64_t TapeFrame(int h, int m, int s, int f) {
    return ((h * 60 + m) * 60 + s) * 30 + f;
}

class TransportTest : public CaptureWindowTest {
protected:
    static std::shared_ptr<kt::media::deck::VirtualDeck> Deck() {
        return kt::media::deck::CurrentVirtualDeck();
    }
    static LONG DeckMode() {
        LONG mode = 0;
        EXPECT_EQ(Deck()->GetMode(&mode), S_OK);
        return mode;
    }
    static void Run(DWORD ms) { kt::window::SimulatedClock::Advance(ms); }
    /// The four boxes of a line as one text, "hh:mm:ss:ff".
    static std::string Shown(QLineEdit* h, QLineEdit* m, QLineEdit* s, QLineEdit* f) {
        return (QStringList{h->text(), m->text(), s->text(), f->text()}.join(QLatin1Char(':')))
            .toStdString();
    }
    static std::string Current(const MainForm& f) {
        return Shown(f.txtHour, f.txtMinute, f.txtSecond, f.txtFrame);
    }
    static std::string In(const MainForm& f) {
        return Shown(f.txtInHour, f.txtInMinute, f.txtInSecond, f.txtInFrame);
    }
    static std::string Out(const MainForm& f) {
        return Shown(f.txtOutHour, f.txtOutMinute, f.txtOutSecond, f.txtOutFrame);
    }
    /// The tape frame the current-timecode boxes show (-1 when they do not read).
    static std::int64_t ShownFrame(const MainForm& f) {
        const auto n = [](QLineEdit* box) { return box->text().toInt(); };
        if (f.txtHour->text().size() != 2) return -1;
        return TapeFrame(n(f.txtHour), n(f.txtMinute), n(f.txtSecond), n(f.txtFrame));
    }
    static void Type(MainForm& f, const char* h, const char* m, const char* s, const char* fr) {
        f.txtHour->setText(QString::fromUtf8(h));
        f.txtMinute->setText(QString::fromUtf8(m));
        f.txtSecond->setText(QString::fromUtf8(s));
        f.txtFrame->setText(QString::fromUtf8(fr));
    }
    /// The window on a deck holding the three-shot tape, loaded and ready.
    MainForm& Ready() {
        InsertTape(ThreeShotTape());
        MainForm& f = OpenWindow();
        EXPECT_TRUE(loaded_);
        EXPECT_TRUE(engineReady);
        return f;
    }
    /// Puts the head on a tape frame, standing (as after a locate).
    static void Cue(std::int64_t frame) {
        // The deck's own AV/C seek: 20 track numbers a frame.
        const std::int64_t atn = 20 * frame;
        BYTE command[8] = {0x00, 0x20, 0x52, 0x20, BYTE(atn), BYTE(atn >> 8), BYTE(atn >> 16),
                           0xFF};
        LONG length = 8;
        ASSERT_EQ(Deck()->RawCommand(command, &length), S_OK);
    }
};

}  // namespace kt::app::testing
