/// The clipboard: opened by one window at a time, emptied to take ownership, holding a bitmap,
/// and handing it on to the system clipboard through a sink the program installs.
#pragma once

#include <functional>

#include "platform/types.h"
#include "platform/window/gdi.h"

/// A bitmap (HBITMAP). The one format offered: the Parts place and read bitmaps only.
inline constexpr UINT CF_BITMAP = 2;

// The clipboard lives in the process: what was placed here is read back here (tests do). The
// rules are those of the platform whose calls these are: a window (or 0) opens it, and it stays
// open, on that thread, until the same thread closes it; EmptyClipboard makes the opener the
// owner; only an owner that has the clipboard open may place data; placed data belongs to the
// clipboard from then on. Calls may come from any thread.
extern "C" {
/// Opens the clipboard for owner (a window, or 0 for none) on the calling thread. FALSE when it
/// is open elsewhere (another window or thread, or another program: see
/// SetClipboardHeldElsewhere), or owner is not a window; TRUE again for the same opener.
PLATFORM_API BOOL OpenClipboard(HWND owner);
/// Frees what the clipboard holds and makes the opener its owner (none when opened with 0,
/// which makes SetClipboardData fail). FALSE unless the calling thread has it open.
PLATFORM_API BOOL EmptyClipboard();
/// Places data in format (CF_BITMAP: a bitmap not selected into a DC), replacing and freeing
/// what that format held; the clipboard then owns it (DeleteObject refuses it). Returns data,
/// or 0 (the caller keeps data) when the calling thread does not have the clipboard open, the
/// opener is not its owner, or format or data do not fit.
PLATFORM_API HGDIOBJ SetClipboardData(UINT format, HGDIOBJ data);
/// What the clipboard holds in format, still its own (read it, do not delete it); 0 when
/// nothing, or when the calling thread does not have the clipboard open.
PLATFORM_API HGDIOBJ GetClipboardData(UINT format);
/// TRUE when the clipboard holds format; no need to open it.
PLATFORM_API BOOL IsClipboardFormatAvailable(UINT format);
/// The window that last emptied the clipboard (0 for none).
PLATFORM_API HWND GetClipboardOwner();
/// Closes the clipboard. When its content changed while it was open, the system clipboard
/// sink gets the bitmap now held (an empty image when there is none). FALSE unless the calling
/// thread has it open.
PLATFORM_API BOOL CloseClipboard();
}

namespace kt::window {

/// Receives the clipboard's bitmap each time the content changes, on the thread that closes the
/// clipboard. The program, which has a QGuiApplication, installs one that puts the image on the
/// system clipboard (an empty image clears it); without one the clipboard stays in the
/// process. Empty: none.
PLATFORM_API void SetSystemClipboardSink(std::function<void(const Image& image)> sink);

/// For tests: while held, the clipboard behaves as open in another program (OpenClipboard
/// fails). Not held at first.
PLATFORM_API void SetClipboardHeldElsewhere(bool held);
/// For tests: closes and empties the clipboard as at start (its bitmap freed, no owner, not held
/// elsewhere); the sink stays.
PLATFORM_API void ResetClipboard();

}  // namespace kt::window
