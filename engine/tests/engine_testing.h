/// Helpers for the engine tests: a tape from the tape builder in the virtual deck, the engine
/// created by its class factory or by class id as a client creates it, calls that return `ret`, and
/// a window that collects the messages sent to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/graph_context.h"
#include "engine/streva.h"
#include "engine/video_capture.h"
#include "engine/video_write.h"
#include "formats/av/tape_builder.h"
#include "formats/tests/dv_test_support.h"
#include "platform/com/combase.h"
#include "platform/com/oleauto.h"
#include "platform/media/deck/virtual_deck.h"
#include "platform/window/eventloop.h"
#include "platform/window/window.h"

namespace streva::testing {

using formats::testing::haveTool;
using formats::testing::runTool;
using formats::testing::TempDir;

/// The test tape: two recordings on 525/60, with their own recording dates.
inline const formats::RecordingDateTime kShot1{4, 5, 6, 12, 34, 56};
inline const formats::RecordingDateTime kShot2{4, 5, 6, 13, 0, 0};
inline formats::TapePlan TwoShotTape(int framesPerShot = 150) {
    formats::TapePlan plan;
    plan.shots = {{.frames = framesPerShot, .recorded = kShot1},
                  {.frames = framesPerShot, .recorded = kShot2}};
    return plan;
}

/// A fresh simulated clock and a virtual deck holding a tape written from `plan` (or none).
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kt::window::SimulatedClock::Reset());
        // The engine's process-wide flags outlive its objects: start each test as a fresh
        // process would.
        captureVcrEnabled = writeVcrEnabled = 1;
        paused = 0;
        dropNotifyWindow = 0;
        captureFrameLimit = 0;
        imageWidth = imageHeight = 0;
    }
    void TearDown() override {
        kt::media::deck::OverrideDeckSettings(std::nullopt);
        kt::media::deck::ResetVirtualDeck();
    }

    /// Puts a cassette written from plan into the deck (a deck that reports `kind`).
    void InsertTape(const formats::TapePlan& plan,
                    kt::media::deck::DeckKind kind = kt::media::deck::DeckKind::Vcr) {
        tapePath_ = dir_.file("tape.dv");
        ASSERT_TRUE(formats::writeRawTape(plan, tapePath_));
        kt::media::deck::DeckSettings settings;
        settings.tape = tapePath_;
        settings.kind = kind;
        settings.recordTape = dir_.file("recorded.dv");
        UseDeck(settings);
    }
    /// No device listed at all.
    void UnplugDeck() {
        kt::media::deck::DeckSettings settings;
        settings.listed = false;
        UseDeck(settings);
    }
    static void UseDeck(const kt::media::deck::DeckSettings& settings) {
        kt::media::deck::OverrideDeckSettings(settings);
        kt::media::deck::ResetVirtualDeck();
    }
    static std::shared_ptr<kt::media::deck::VirtualDeck> Deck() {
        return kt::media::deck::AcquireVirtualDeck();
    }

    /// An engine object made by the class factory of the engine linked into the test, so that
    /// the test sees the process-wide state that object works on.
    template <class I>
    static ComPtr<I> Create(REFCLSID clsid) {
        ComPtr<I> object;
        const kt::com::CreateFn create = clsid == CLSID_VideoCapture ? &VideoCapture::CreateInstance
                                                                     : &VideoWrite::CreateInstance;
        EXPECT_EQ(create(I::iid, object.PutVoid()), S_OK);
        return object;
    }
    /// An engine object of the registered class, as a client creates it (from the engine's
    /// shared library).
    template <class I>
    static ComPtr<I> CreateRegistered(REFCLSID clsid) {
        ComPtr<I> object;
        EXPECT_EQ(kt::com::CreateInstance(clsid, &object), S_OK);
        return object;
    }

    std::string File(const std::string& name) const { return dir_.file(name); }
    const std::string& TapePath() const { return tapePath_; }

private:
    TempDir dir_;
    std::string tapePath_;
};

/// Calls a method whose last parameter is `ret` and returns ret (checking the call succeeded).
template <class I, class Method, class... Args>
LONG Ret(I* object, Method method, Args... args) {
    LONG ret = 0x7EADBEEF;
    EXPECT_EQ((object->*method)(args..., &ret), S_OK);
    return ret;
}

/// A hidden window that keeps every message sent to it.
class MessageLog {
public:
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    MessageLog()
        : window_([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
              messages_.push_back({m, w, l});
              return 0;
          }) {}
    HWND hWnd() const { return window_.hWnd(); }
    const std::vector<Message>& Messages() const { return messages_; }
    void Clear() { messages_.clear(); }

private:
    std::vector<Message> messages_;
    kt::window::MessageWindow window_;
};

inline BSTR Text(const std::u16string& s, kt::com::BStr& holder) {
    holder = kt::com::BStr(s);
    return holder.Get();
}

}  // namespace streva::testing
