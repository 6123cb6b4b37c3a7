/// The capture window's shared state.
#include "app/capture/window_state.h"

namespace kt::app {

bool engineReady = false;
bool seekPausePending = false;
bool batchCapture = false;
bool recording = false;
std::string startMark;
std::string endMark;
std::string capturePath;
std::string latestTimecodeStr;
LONG dvYear = 0, dvMonth = 0, dvDay = 0, dvHour = 0, dvMinute = 0, dvSecond = 0;
LONG lastRecSeconds = 0;
LONG elapsedMs = 0;
DWORD recordStartMs = 0;
LONG firstSceneElapsed = 0;
LONG inTimeMs = 0;
LONG outTimeMs = 0;

// A variable added above needs its line here too, or its value carries over from one test to the
// next. Only the variables change: a running timer or engine is not stopped.
void ResetWindowState() {
    engineReady = seekPausePending = batchCapture = recording = false;
    startMark.clear();
    endMark.clear();
    capturePath.clear();
    latestTimecodeStr.clear();
    dvYear = dvMonth = dvDay = dvHour = dvMinute = dvSecond = 0;
    lastRecSeconds = elapsedMs = firstSceneElapsed = inTimeMs = outTimeMs = 0;
    // Kept out of the chain above because it is a DWORD, not a LONG.
    recordStartMs = 0;
}

}  // namespace kt::app
