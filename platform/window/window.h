/// Window handles, window messages and hidden message windows: how components without
/// windows of their own report to the program (SendMessage and PostMessage).
#pragma once

#include <functional>

#include "platform/types.h"

// Message numbers. Components report with numbers from WM_USER up (1024, 1025, 1026 ...).
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

/// A window procedure: the receiver of every message sent or posted to one handle.
using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Every window belongs to the one window thread (see eventloop.h): its procedure runs there and
// nowhere else. A handle is a 32-bit value that is not handed out again until the counter has
// gone round all 2^32 values, so a message to a destroyed window fails cleanly instead of
// reaching a newer one.
extern "C" {
/// Calls the window's procedure directly and returns its answer. Calls may nest: a procedure may
/// send to itself or to another window while it handles a message. Only the window thread may
/// send (background work posts instead); elsewhere, and for a handle that is not a window, the
/// call does nothing and returns 0 (with a line on the debug output for the wrong thread).
PLATFORM_API LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
/// Queues the message for the window thread and returns at once; any thread may post. Messages
/// are delivered one at a time, in the order they were posted, when the window thread runs its
/// event loop (or processes pending events). FALSE for a handle that is not a window, and when
/// 10000 messages are already waiting (said once on the debug output); a message whose window
/// is destroyed before delivery is dropped.
PLATFORM_API BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
/// TRUE while hwnd names a live window.
PLATFORM_API BOOL IsWindow(HWND hwnd);
/// Destroys the window (any thread): its timers stop, its queued messages are dropped, later
/// sends and posts fail. FALSE for a handle that is not a window. A procedure may destroy its
/// own window; the call it is handling still finishes.
PLATFORM_API BOOL DestroyWindow(HWND hwnd);
/// The default answer to a message a procedure does not handle: 0.
PLATFORM_API LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
}

namespace kt::window {

/// A window procedure that may carry state (a lambda capturing its owner).
using WindowProc = std::function<LRESULT(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)>;

/// Creates a hidden window that receives messages through proc and returns its handle (0 when
/// proc is empty). Destroy it with DestroyWindow, or use MessageWindow, which does so itself.
PLATFORM_API HWND CreateMessageWindow(WindowProc proc);

/// A hidden message window owned by an object: created with the object, destroyed with it.
/// Declare it after the members its procedure uses, so that it goes first.
class PLATFORM_API MessageWindow {
public:
    explicit MessageWindow(WindowProc proc);
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND hWnd() const { return hwnd_; }

private:
    HWND hwnd_;
};

/// A hidden window that turns one message number into a call of its handler with the message's
/// two parameters (first, second), on the window thread; every other message is left alone. The
/// program's notification relays are built on it: set the number, hand hWnd() to the sender.
class PLATFORM_API RelayWindow {
public:
    using Handler = std::function<void(WPARAM first, LPARAM second)>;

    explicit RelayWindow(Handler handler = {}, UINT messageNumber = 0);

    /// The message number the relay reacts to (0 = none).
    void SetMessageNumber(UINT messageNumber) { messageNumber_ = messageNumber; }
    UINT MessageNumber() const { return messageNumber_; }
    void SetHandler(Handler handler) { handler_ = std::move(handler); }
    HWND hWnd() const { return window_.hWnd(); }

private:
    LRESULT Receive(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    Handler handler_;
    UINT messageNumber_;
    MessageWindow window_;  // last: destroyed before the handler it calls
};

}  // namespace kt::window
