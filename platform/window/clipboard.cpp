/// The in-process clipboard: who has it open, who owns it, the bitmap it holds, and the sink
/// to the system clipboard.
#include "platform/window/clipboard.h"

#include <mutex>
#include <thread>

#include "platform/window/window.h"

namespace {

// One state for the process, with its fields guarded by mutex; the helpers expect it held. The
// opener lasts from open to close, while the owner is set by emptying and outlives the close.
struct Clipboard {
    std::mutex mutex;
    bool open = false;
    HWND opener = 0;
    std::thread::id openerThread;
    HWND owner = 0;
    HBITMAP bitmap = 0;
    bool changed = false;  // since it was opened
    bool heldElsewhere = false;
    std::function<void(const kt::window::Image&)> sink;

    // Closing leaves openerThread as it was, so open has to be tested too.
    bool OpenHere() const { return open && openerThread == std::this_thread::get_id(); }
    void Drop() {
        if (bitmap) kt::window::detail::DropFromClipboard(bitmap);
        bitmap = 0;
    }
};

Clipboard& TheClipboard() {
    static Clipboard* clipboard = new Clipboard;  // never destroyed: any thread may use it at exit
    return *clipboard;
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
    if (owner != 0 && !IsWindow(owner)) return FALSE;
    Clipboard& c = TheClipboard();
    std::lock_guard lock(c.mutex);
    if (c.heldElsewhere) return FALSE;
    // Opening again does not nest: one close ends it. The changed mark is kept as well.
    if (c.open) return c.OpenHere() && c.opener == owner ? TRUE : FALSE;
    c.open = true;
    c.opener = owner;
    c.openerThread = std::this_thread::get_id();
    c.changed = false;
    return TRUE;
}

BOOL EmptyClipboard() {
    Clipboard& c = TheClipboard();
    std::lock_guard lock(c.mutex);
    if (!c.OpenHere()) return FALSE;
    c.Drop();
    c.owner = c.opener;
    c.changed = true;
    return TRUE;
}

HGDIOBJ SetClipboardData(UINT format, HGDIOBJ data) {
    Clipboard& c = TheClipboard();
    std::lock_guard lock(c.mutex);
    // Opening alone does not give ownership. If window A emptied the clipboard and B then opens
    // it, the owner is still A, and B is refused until it empties it.
    if (!c.OpenHere() || c.owner == 0 || c.owner != c.opener || format != CF_BITMAP || data == 0)
        return 0;
    // Going on would end in Drop releasing the very bitmap that is to be kept.
    if (data == c.bitmap) return data;
    // Adopted before the old bitmap is dropped, so a refusal leaves both the content and the
    // caller's data as they were.
    if (!kt::window::detail::AdoptForClipboard(data)) return 0;
    c.Drop();
    c.bitmap = data;
    c.changed = true;
    return data;
}

HGDIOBJ GetClipboardData(UINT format) {
    Clipboard& c = TheClipboard();
    std::lock_guard lock(c.mutex);
    return c.OpenHere() && format == CF_BITMAP ? c.bitmap : 0;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    Clipboard& c = TheClipboard();
    std::lock_guard lock(c.mutex);
    return format == CF_BITMAP && c.bitmap != 0 ? TRUE : FALSE;
}

HWND GetClipboardOwner() {
    Clipboard& c = TheClipboard();
    std::lock_guard lock(c.mutex);
    return c.owner;
}

BOOL CloseClipboard() {
    Clipboard& c = TheClipboard();
    std::function<void(const kt::window::Image&)> sink;
    kt::window::Image image;
    {
        std::lock_guard lock(c.mutex);
        if (!c.OpenHere()) return FALSE;
        c.open = false;
        c.opener = 0;
        // Sink and picture are both taken under the lock, since another thread may replace the
        // sink or drop the bitmap once it is released. Without a bitmap the image stays empty.
        if (c.changed && c.sink) {
            sink = c.sink;
            if (c.bitmap) image = kt::window::BitmapImage(c.bitmap);
        }
        c.changed = false;
    }
    // Outside the lock: the sink may take its time, or use the clipboard itself.
    if (sink) sink(image);
    return TRUE;
}

namespace kt::window {

// The new sink is not called for what is already held; it first hears of the next close after a
// change.
void SetSystemClipboardSink(std::function<void(const Image&)> sink) {
    Clipboard& c = TheClipboard();
    std::lock_guard lock(c.mutex);
    c.sink = std::move(sink);
}

void SetClipboardHeldElsewhere(bool held) {
    Clipboard& c = TheClipboard();
    std::lock_guard lock(c.mutex);
    c.heldElsewhere = held;
}

// Works from any thread, whoever has the clipboard open, and does not tell the sink.
void ResetClipboard() {
    Clipboard& c = TheClipboard();
    std::lock_guard lock(c.mutex);
    c.Drop();
    c.open = false;
    c.opener = 0;
    c.owner = 0;
    c.changed = false;
    c.heldElsewhere = false;
}

}  // namespace kt::window
