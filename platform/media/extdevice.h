/// External device control of a DV camcorder or deck: transport, device information, timecode
/// and dropped-frame counts, with the ED_* codes by their documented values.
#pragma once

#include "platform/com/oleauto.h"
#include "platform/media/interfaces.h"

inline constexpr LONG ED_BASE = 0x1000;

// IAMExtDevice::GetCapability items and answers.
inline constexpr LONG ED_DEVCAP_CAN_RECORD = ED_BASE + 1;
inline constexpr LONG ED_DEVCAP_HAS_AUDIO = ED_BASE + 3;
inline constexpr LONG ED_DEVCAP_HAS_VIDEO = ED_BASE + 4;
inline constexpr LONG ED_DEVCAP_DEVICE_TYPE = ED_BASE + 7;     ///< 4103
inline constexpr LONG ED_DEVTYPE_VCR = ED_BASE + 8;            ///< 4104
inline constexpr LONG ED_DEVTYPE_CAMERA = ED_BASE + 900;       ///< 4996
inline constexpr LONG ED_DEVCAP_TIMECODE_READ = ED_BASE + 25;  ///< 4121

// Transport modes (IAMExtTransport::put_Mode / get_Mode).
inline constexpr LONG ED_MODE_PLAY = ED_BASE + 200;      ///< 4296
inline constexpr LONG ED_MODE_STOP = ED_BASE + 201;      ///< 4297
inline constexpr LONG ED_MODE_FREEZE = ED_BASE + 202;    ///< 4298: still picture
inline constexpr LONG ED_MODE_THAW = ED_BASE + 203;      ///< 4299
inline constexpr LONG ED_MODE_FF = ED_BASE + 204;        ///< 4300: wind forward, no picture
inline constexpr LONG ED_MODE_REW = ED_BASE + 205;       ///< 4301: wind back, no picture
inline constexpr LONG ED_MODE_RECORD = ED_BASE + 206;    ///< 4302
inline constexpr LONG ED_MODE_STEP_FWD = ED_BASE + 208;  ///< 4304: one frame forward
inline constexpr LONG ED_MODE_STEP = ED_MODE_STEP_FWD;
inline constexpr LONG ED_MODE_STEP_REV = ED_BASE + 809;          ///< 4905: one frame back
inline constexpr LONG ED_MODE_PLAY_FASTEST_FWD = ED_BASE + 933;  ///< 5029
inline constexpr LONG ED_MODE_PLAY_SLOWEST_FWD = ED_BASE + 934;  ///< 5030
inline constexpr LONG ED_MODE_PLAY_FASTEST_REV = ED_BASE + 935;  ///< 5031
inline constexpr LONG ED_MODE_PLAY_SLOWEST_REV = ED_BASE + 936;  ///< 5032

/// IAMExtTransport::GetTransportBasicParameters item: send a raw AV/C command (see there).
inline constexpr LONG ED_RAW_EXT_DEV_CMD = ED_BASE + 920;  ///< 5016

// Answers of a device to a raw command it could not carry out, returned as they are (these are
// positive values, not failure HRESULTs): the engine reports them unchanged.
inline constexpr HRESULT ERROR_NOT_SUPPORTED = 50;      ///< command not implemented
inline constexpr HRESULT ERROR_REQ_NOT_ACCEP = 71;      ///< rejected by the device
inline constexpr HRESULT ERROR_REQUEST_ABORTED = 1235;  ///< the bus went away meanwhile
inline constexpr HRESULT ERROR_TIMEOUT = 1460;          ///< no answer from the device

/// A timecode: dwFrames holds hours, minutes, seconds and frames as four BCD bytes (bits 24-31
/// hours ... bits 0-7 frames).
struct TIMECODE {
    WORD wFrameRate;
    WORD wFrameFract;
    DWORD dwFrames;
};

struct TIMECODE_SAMPLE {
    LONGLONG qwTick;
    TIMECODE timecode;
    DWORD dwUser;
    DWORD dwFlags;  ///< in: ED_DEVCAP_TIMECODE_READ
};

/// The device as a whole: its type and identity.
struct IAMExtDevice : IUnknown {
    static constexpr IID iid = MakeGuid("{B5730A90-1A2C-11CF-8C23-00AA006B6814}");
    /// ED_DEVCAP_DEVICE_TYPE: *value ED_DEVTYPE_VCR, ED_DEVTYPE_CAMERA, or 0 when the device
    /// reports no type.
    STDMETHOD(GetCapability)(LONG capability, LONG* value, double* doubleValue) = 0;
    STDMETHOD(get_ExternalDeviceID)(LPOLESTR* id) = 0;
    STDMETHOD(get_ExternalDeviceVersion)(LPOLESTR* version) = 0;
    STDMETHOD(put_DevicePower)(LONG powerMode) = 0;
    STDMETHOD(get_DevicePower)(LONG* powerMode) = 0;
    STDMETHOD(Calibrate)(LONG_PTR event, LONG mode, LONG* status) = 0;
    STDMETHOD(put_DevicePort)(LONG port) = 0;
    STDMETHOD(get_DevicePort)(LONG* port) = 0;
};

/// The tape transport.
struct IAMExtTransport : IUnknown {
    static constexpr IID iid = MakeGuid("{A03CD5F0-3045-11CF-8C44-00AA006B6814}");
    STDMETHOD(GetCapability)(LONG capability, LONG* value, double* doubleValue) = 0;
    STDMETHOD(put_MediaState)(LONG state) = 0;
    STDMETHOD(get_MediaState)(LONG* state) = 0;
    STDMETHOD(put_LocalControl)(LONG state) = 0;
    STDMETHOD(get_LocalControl)(LONG* state) = 0;
    STDMETHOD(GetStatus)(LONG item, LONG* value) = 0;
    /// With ED_RAW_EXT_DEV_CMD: *value is the command length in bytes and data points at the
    /// command bytes (a byte buffer passed as LPOLESTR*, as the DV driver takes it); the device's
    /// response overwrites the buffer and *value. The result is S_OK or the device's answer code
    /// (ERROR_* above), or E_INVALIDARG for a malformed command.
    STDMETHOD(GetTransportBasicParameters)(LONG param, LONG* value, LPOLESTR* data) = 0;
    STDMETHOD(SetTransportBasicParameters)(LONG param, LONG value, LPCOLESTR data) = 0;
    /// One of ED_MODE_*; E_INVALIDARG for a mode the transport does not know.
    STDMETHOD(put_Mode)(LONG mode) = 0;
    STDMETHOD(get_Mode)(LONG* mode) = 0;
    STDMETHOD(put_Rate)(double rate) = 0;
    STDMETHOD(get_Rate)(double* rate) = 0;
};

struct IAMTimecodeReader : IUnknown {
    static constexpr IID iid = MakeGuid("{9B496CE1-811B-11CF-8C77-00AA006B6814}");
    STDMETHOD(GetTCRMode)(LONG param, LONG* value) = 0;
    STDMETHOD(SetTCRMode)(LONG param, LONG value) = 0;
    STDMETHOD(put_VITCLine)(LONG line) = 0;
    STDMETHOD(get_VITCLine)(LONG* line) = 0;
    /// The timecode of the frame under the head; fails only when the device is gone.
    STDMETHOD(GetTimecode)(TIMECODE_SAMPLE* sample) = 0;
};

/// Frame counts of a capture device since the graph started.
struct IAMDroppedFrames : IUnknown {
    static constexpr IID iid = MakeGuid("{C6E13344-30AC-11D0-A18C-00A0C9118956}");
    STDMETHOD(GetNumDropped)(LONG* dropped) = 0;
    STDMETHOD(GetNumNotDropped)(LONG* delivered) = 0;
    /// Frame numbers of the first drops, up to size of them.
    STDMETHOD(GetDroppedInfo)(LONG size, LONG* frames, LONG* copied) = 0;
    STDMETHOD(GetAverageFrameSize)(LONG* bytes) = 0;
};

inline constexpr const IID& IID_IAMExtDevice = IAMExtDevice::iid;
inline constexpr const IID& IID_IAMExtTransport = IAMExtTransport::iid;
inline constexpr const IID& IID_IAMTimecodeReader = IAMTimecodeReader::iid;
inline constexpr const IID& IID_IAMDroppedFrames = IAMDroppedFrames::iid;
