/// The process-wide window handle table, SendMessage and PostMessage, and the message and
/// relay windows built on them.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/window/eventloop_internal.h"
#include "platform/window/surface.h"

namespace {

/// Handles count up from here, so that a small integer is never mistaken for a window.
constexpr HWND kFirstHandle = 0x00010000;

struct WindowTable {
    std::mutex mutex;
    std::unordered_map<HWND, std::shared_ptr<const kt::window::WindowProc>> windows;
    HWND next = kFirstHandle;
};

WindowTable& Table() {
    static WindowTable* table = new WindowTable;  // never destroyed: threads may post at exit
    return *table;
}

std::shared_ptr<const kt::window::WindowProc> FindWindow(HWND hwnd) {
    if (hwnd == 0) return nullptr;
    WindowTable& table = Table();
    std::lock_guard lock(table.mutex);
    const auto it = table.windows.find(hwnd);
    return it == table.windows.end() ? nullptr : it->second;
}

}  // namespace

namespace kt::window::detail {

bool DispatchToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // The procedure is held by this call, so a window destroyed by its own handler still
    // finishes the message it is handling.
    const auto proc = FindWindow(hwnd);
    if (!proc) return false;
    WorkScope scope;
    const LRESULT r = (*proc)(hwnd, message, wParam, lParam);
    if (result) *result = r;
    return true;
}

}  // namespace kt::window::detail

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!kt::window::IsWindowThread()) {
        kt::window::detail::Complain("SendMessage", "refused off the window thread; post instead");
        return 0;
    }
    LRESULT result = 0;
    kt::window::detail::DispatchToWindow(hwnd, message, wParam, lParam, &result);
    return result;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    kt::window::detail::EnsureStarted();
    if (!IsWindow(hwnd)) return FALSE;
    return kt::window::detail::QueueMessage(hwnd, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL IsWindow(HWND hwnd) { return FindWindow(hwnd) ? TRUE : FALSE; }

BOOL DestroyWindow(HWND hwnd) {
    if (hwnd == 0) return FALSE;
    std::shared_ptr<const kt::window::WindowProc> proc;  // released after the table's lock
    {
        WindowTable& table = Table();
        std::lock_guard lock(table.mutex);
        const auto it = table.windows.find(hwnd);
        if (it == table.windows.end()) return FALSE;
        proc = std::move(it->second);
        table.windows.erase(it);
    }
    kt::window::detail::ForgetWindowWork(hwnd);
    kt::window::detail::ForgetVideoSurface(hwnd);
    return TRUE;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

namespace kt::window {

HWND CreateMessageWindow(WindowProc proc) {
    if (!proc) return 0;
    detail::EnsureStarted();
    auto shared = std::make_shared<const WindowProc>(std::move(proc));
    WindowTable& table = Table();
    std::lock_guard lock(table.mutex);
    HWND hwnd;
    do {
        hwnd = table.next++;
        if (table.next == 0) table.next = kFirstHandle;
    } while (table.windows.contains(hwnd));
    table.windows.emplace(hwnd, std::move(shared));
    return hwnd;
}

MessageWindow::MessageWindow(WindowProc proc) : hwnd_(CreateMessageWindow(std::move(proc))) {}

MessageWindow::~MessageWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
}

RelayWindow::RelayWindow(Handler handler, UINT messageNumber)
    : handler_(std::move(handler)),
      messageNumber_(messageNumber),
      window_([this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
          return Receive(hwnd, message, wParam, lParam);
      }) {}

LRESULT RelayWindow::Receive(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (messageNumber_ == 0 || message != messageNumber_ || !handler_)
        return DefWindowProc(hwnd, message, wParam, lParam);
    // A copy, so that the handler may replace itself while it runs.
    const Handler handler = handler_;
    handler(wParam, lParam);
    return 0;
}

}  // namespace kt::window
