/// The capture window's state that the recording, the status poll, the transport panel, batch
/// capture, scene search and automation share, under the names they use. The scene list lives in
/// app/catalogue/scene_list.h and the thumbnail and stylesheet settings in
/// app/catalogue/settings.h.
#pragma once

#include <string>

#include "platform/types.h"

namespace kt::app {

// Start-up and shutdown.
/// The engine's initialize has succeeded once; never cleared.
extern bool engineReady;
/// A tape seek waits for its completion on the next status tick.
extern bool seekPausePending;
/// An automatic capture between IN and OUT runs.
extern bool batchCapture;

// The recording.
/// Record has been called; cleared by StopRecording.
extern bool recording;
/// The start timecode (8 digits), or "(" and the time of day.
extern std::string startMark;
/// The end timecode (8 digits), or the time of day and ")".
extern std::string endMark;
/// The final path of the last capture, kept for the catalogue.
extern std::string capturePath;

// The status poll.
/// The last timecode read that was neither empty nor "00000000".
extern std::string latestTimecodeStr;
/// The recording date and time read on the last tick (two-digit year; a year above 99: none).
extern LONG dvYear, dvMonth, dvDay, dvHour, dvMinute, dvSecond;
/// The recording time of day in seconds seen on the previous tick.
extern LONG lastRecSeconds;
/// Milliseconds since the recording started.
extern LONG elapsedMs;
/// The tick count (GetTickCount) when the recording started: elapsedMs runs on the monotonic
/// clock, so a recording across midnight keeps its count.
extern DWORD recordStartMs;
/// elapsedMs when the first scene of the recording was found.
extern LONG firstSceneElapsed;

// Batch capture.
extern LONG inTimeMs;
extern LONG outTimeMs;

/// Every value above as at the start of a run (tests start each case from here).
void ResetWindowState();

}  // namespace kt::app
