/// CallbackWnd: the relay control that turns one window message into an event on its form.
#pragma once

#include <functional>

#include "platform/window/window.h"

namespace kt::app {

/// A hidden message window (RelayWindow) with the members the forms use: MessageNumber, hWnd
/// as the 32-bit value handed to a sender, and the MessageArrived event with the message's two
/// parameters.
class CallbackWnd {
public:
    using MessageArrivedHandler = std::function<void(LONG first, LONG second)>;

    CallbackWnd()
        : relay_([this](WPARAM first, LPARAM second) {
              if (MessageArrived)
                  MessageArrived(static_cast<LONG>(first), static_cast<LONG>(second));
          }) {}
    CallbackWnd(const CallbackWnd&) = delete;
    CallbackWnd& operator=(const CallbackWnd&) = delete;

    void SetMessageNumber(short number) { relay_.SetMessageNumber(static_cast<UINT>(number)); }
    short MessageNumber() const { return static_cast<short>(relay_.MessageNumber()); }
    LONG hWnd() const { return static_cast<LONG>(relay_.hWnd()); }

    /// Raised on the window thread when a message with MessageNumber arrives.
    MessageArrivedHandler MessageArrived;

private:
    kt::window::RelayWindow relay_;
};

}  // namespace kt::app
