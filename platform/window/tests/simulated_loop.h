/// Test fixture: a fresh simulated event loop for every test, and a recorder of messages.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/window/eventloop.h"
#include "platform/window/window.h"

namespace kt::window::testing {

class SimulatedLoop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SimulatedClock::Reset()); }
};

/// One message as a procedure saw it, with the simulated time it arrived.
struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    ULONGLONG at;
    bool operator==(const Received&) const = default;
};

/// A message window that records what it receives and answers with a fixed value.
class Recorder {
public:
    explicit Recorder(LRESULT answer = 0)
        : window_([this, answer](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
              got.push_back({hwnd, message, wParam, lParam, SimulatedClock::Now()});
              return answer;
          }) {}
    HWND hWnd() const { return window_.hWnd(); }

    std::vector<Received> got;

private:
    MessageWindow window_;
};

}  // namespace kt::window::testing
