/// The scene scanner component: scans a DV file for jumps of the recorded date and time and
/// posts a window message at every scene start and at the end.
#pragma once

#include "components/status.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

inline constexpr CLSID CLSID_SceneScanner = MakeGuid("{EC1BC2DC-8583-4917-B261-28E450843F25}");
inline constexpr IID IID_ISceneScanner = MakeGuid("{7761303A-B9FC-4286-A009-24762E991937}");

/// Created by class id for each scanned file, used and released on the window thread. Every
/// method ends in a 32-bit status (components/status.h); a failed HRESULT (E_POINTER for a
/// null status) means the call itself failed. A null value output is skipped.
///
/// The scan runs as background work (its own thread on the real clock, interleaved steps on
/// the simulated one) and reads only the pack blocks of each frame. A scene starts at the first
/// frame that carries a recording date and time, and at every frame whose date and time differ
/// from those of the last dated frame before it by at least the threshold, forwards or
/// backwards (a recording across midnight stays one scene; the same clock time on another day
/// starts a new one). Frames without a recording date start no scene and are skipped by the
/// comparison.
///
/// Messages: each scene start is posted as (gap message, 0, the scene's media position in ms),
/// the position being the first whole millisecond of the scene's first frame. While a scene
/// message is handled, the GetScene calls describe that scene, however far the scan has run
/// ahead: scenes wait in a bounded queue and each becomes current as its message is delivered.
/// The end message (end message, 0, 0) is posted once, after the scan has reached the end and
/// GetScanPosition has been read there, so a reader that polls the position before honouring
/// the end sees the whole length first.
struct ISceneScanner : IUnknown {
    static constexpr IID iid = IID_ISceneScanner;

    /// Opens the file (DV AVI Type 1 or 2, or raw DV), ending the scan of the file opened before
    /// (its scenes not yet delivered are dropped).
    /// status 0: it can be scanned; kCannotOpen, kNotDv otherwise.
    STDMETHOD(OpenScanFile)(BSTR path, LONG* status) = 0;

    /// Where the end message goes. A handle or number of 0 cancels it, also for an end
    /// message already posted and not yet delivered. kNotAWindow for a handle that names no
    /// window (nothing changes).
    STDMETHOD(SetEndNotify)(LONG hwnd, LONG message, LONG* status) = 0;

    /// Where the scene messages go, and the smallest jump of recorded time, in seconds, that
    /// starts a scene (5 until set). A handle or number of 0 cancels the messages.
    /// kInvalidArgument for a threshold below 1 and kNotAWindow for a handle that names no
    /// window (nothing changes in either case).
    STDMETHOD(SetGapNotify)(LONG hwnd, LONG message, LONG thresholdSeconds, LONG* status) = 0;

    /// Starts the scan. kNoFile before a successful OpenScanFile; kBusy when this file's scan
    /// was already started.
    STDMETHOD(StartScan)(LONG* status) = 0;

    /// How far the scan has come, in ms: from 0 up to the length of the file.
    STDMETHOD(GetScanPosition)(LONG* positionMs, LONG* status) = 0;

    /// The tape timecode of the first frame of the current scene (zeros when that frame has
    /// none, and before the first scene message).
    STDMETHOD(GetSceneTimecode)
    (LONG* hour, LONG* minute, LONG* second, LONG* frame, LONG* status) = 0;
    /// The recording date of the current scene: two-digit year, month, day (zeros before the
    /// first scene message).
    STDMETHOD(GetSceneDate)(LONG* year, LONG* month, LONG* day, LONG* status) = 0;
    /// The recording time of the current scene: hour, minute, second.
    STDMETHOD(GetSceneTime)(LONG* hour, LONG* minute, LONG* second, LONG* status) = 0;

    /// Ends the scan at once: no frame is read and no end message delivered after it returns.
    /// Scene messages already posted are still delivered, and the GetScene calls answer for
    /// them. A stopped scan is not started again; OpenScanFile begins afresh.
    STDMETHOD(StopScan)(LONG* status) = 0;
};
