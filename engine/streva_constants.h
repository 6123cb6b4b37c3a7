/// The values a client passes to Streva: transport modes, decoder sizes and option names.
///
/// A client (the program, kinetape-cli, tests driving the engine as the program does) includes
/// this header beside streva.h instead of the media layer's headers; the engine checks at
/// compile time that these are the values the media layer uses.
#pragma once

#include "platform/types.h"

namespace streva {

// Transport modes for DVCamMode.
inline constexpr LONG ED_MODE_PLAY = 4296;
inline constexpr LONG ED_MODE_STOP = 4297;
inline constexpr LONG ED_MODE_FREEZE = 4298;  ///< still picture
inline constexpr LONG ED_MODE_FF = 4300;      ///< wind forward, no picture
inline constexpr LONG ED_MODE_REW = 4301;     ///< wind back, no picture
inline constexpr LONG ED_MODE_RECORD = 4302;  ///< IVideoWrite only
inline constexpr LONG ED_MODE_STEP_FWD = 4304;
inline constexpr LONG ED_MODE_STEP_REV = 4905;
inline constexpr LONG ED_MODE_PLAY_FASTEST_FWD = 5029;
inline constexpr LONG ED_MODE_PLAY_SLOWEST_FWD = 5030;
inline constexpr LONG ED_MODE_PLAY_FASTEST_REV = 5031;
inline constexpr LONG ED_MODE_PLAY_SLOWEST_REV = 5032;

// Decoder sizes for SetVideoDecodeSize and the "dv_decode" option.
inline constexpr LONG DVRESOLUTION_FULL = 1000;     ///< 720 x 480 (576)
inline constexpr LONG DVRESOLUTION_HALF = 1001;     ///< 360 x 240 (288)
inline constexpr LONG DVRESOLUTION_QUARTER = 1002;  ///< 180 x 120 (144), the engine's default
inline constexpr LONG DVRESOLUTION_DC = 1003;       ///< 88 x 60 (72)

// SetDvType.
inline constexpr LONG DV_TYPE_1 = 1;  ///< any other value gives Type 2
inline constexpr LONG DV_TYPE_2 = 2;

// Actions of SetOptions.
inline constexpr char kOptionFullscreen[] = "fullscreen";
inline constexpr char kOptionSetVolume[] = "set_volume";
inline constexpr char kOptionGetVolume[] = "get_volume";
inline constexpr char kOptionDvDecode[] = "dv_decode";
inline constexpr char kOptionSetImageWidth[] = "set_image_width";
inline constexpr char kOptionSetImageHeight[] = "set_image_height";
inline constexpr char kOptionSetDropframeNotifyHwnd[] = "set_dropframe_notify_hwnd";
/// Value: the frames a recording takes before it ends by itself (0 or less: no limit), from the
/// next Record on.
inline constexpr char kOptionSetCaptureFrames[] = "set_capture_frames";
/// RetValue: how the recording ended, below (kCaptureGoingOn while it goes on).
inline constexpr char kOptionGetCaptureEnd[] = "get_capture_end";
/// RetValue: the video frames in the file so far.
inline constexpr char kOptionGetCapturedFrames[] = "get_captured_frames";

/// What SetOptions "get_capture_end" gives in RetValue while a recording runs or after it
/// ended: it goes on, or how it ended. A negative value is the HRESULT with which the capture
/// stream failed, writing the file mostly (HRESULT_FROM_WIN32(112) for a full disk); the file
/// then holds every frame before the failure.
inline constexpr LONG kCaptureGoingOn = 0;
/// The device's tape ran to its end (the transport stopped there).
inline constexpr LONG kCaptureEndOfTape = 1;
/// The device was lost: a pulled cable, a camcorder switched off.
inline constexpr LONG kCaptureDeviceLost = 2;
/// The frames "set_capture_frames" asked for are in the file.
inline constexpr LONG kCaptureLengthReached = 3;

}  // namespace streva
