/// The DV device back-end seam: DvDevice, what one camcorder or deck offers the generic DV
/// device filter (platform/media/dv_device_filter.h), and IDvDeviceBackend, the small interface
/// a back-end module answers so that the system device enumerator lists its devices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/dv_frame.h"
#include "platform/com/classfactory.h"
#include "platform/media/extdevice.h"
#include "platform/media/mediatypes.h"

namespace kt::media {

/// What a device has for the capture stream when the filter asks (DvDevice::Poll).
struct DvStreamPoll {
    enum class Kind {
        Frame,      ///< a whole frame is ready: read it with ReadFrame
        Nothing,    ///< no frame now: a transport mode without picture, or none arrived yet
        Unplugged,  ///< the device is gone (cable pulled, switched off, bus lost it)
        EndOfTape,  ///< no frame: the tape ran to its end while it moved and stopped there
    };
    Kind kind = Kind::Nothing;
    /// The device's frame count. A frame's number is one above the one before; a gap is the
    /// frames the device or the bus lost on the way, and the filter counts them as dropped.
    /// A poll that answers the number handled last is not looked at again (the filter waits for
    /// `next`). The first frame of a stream has media time 0. A Nothing answer carries the
    /// number of the last frame handed on (before the first, any number below it); a back end
    /// whose frames come on a clock of its own (the virtual deck's ticks) may instead count on
    /// through a stretch without picture, one number a frame period, and those numbers are not
    /// dropped frames. After Unplugged answers (whatever their number) the count starts afresh:
    /// the frames of an unplugged stretch are not counted as dropped.
    std::int64_t sequence = 0;
    /// Loop-clock time (kt::media::ClockNow, 100-ns units) at which the frame began: its sample
    /// times come from it. A frame that began before the graph started running is skipped.
    REFERENCE_TIME time = 0;
    /// Loop-clock time to poll again. A back end with more frames queued answers now (or
    /// earlier); an idle one about half a frame on.
    REFERENCE_TIME next = 0;
    /// The back end's own handle on the frame, for ReadFrame (a tape frame number, a queue
    /// slot); the filter only passes it back.
    std::int64_t item = 0;
};

/// One DV camcorder or deck, as a back end drives it. The generic DV device filter turns it
/// into the device filter the engine finds: its pins, IAMExtDevice, IAMExtTransport,
/// IAMTimecodeReader and IAMDroppedFrames. A back end implements this and nothing of the
/// filter graph.
///
/// Threads. Transport, device type, timecode and raw commands come from the window thread (the
/// engine's calls), Poll and ReadFrame from the filter's streaming thread, TakeInput from the
/// streaming thread of the graph that transmits, StartStream and StopStream from the window
/// thread as the graph starts and stops. Every call may meet any other on another thread:
/// guard the device's state. No call may wait long: the window thread must never block on the
/// bus, so a real device answers transport and AV/C calls within the AV/C response time (about
/// 100 ms, then ERROR_TIMEOUT) and receives frames on a thread of its own into a bounded queue
/// that Poll takes from.
class PLATFORM_API DvDevice {
public:
    virtual ~DvDevice();

    // --- Identity
    /// The DV system of the stream (525/60 or 625/50): the filter's pin type and frame size.
    virtual const formats::DvSystem& System() const = 0;
    /// The DVINFO of the stream's type (DvInfoFromFrame of a frame, EmptyDvInfo when none yet).
    virtual DVINFO StreamInfo() const = 0;
    /// "DevicePath" in the enumerator's property bag: the filter answers it as its
    /// IAMExtDevice::get_ExternalDeviceID and checks it when the bag is loaded.
    virtual std::u16string DevicePath() const = 0;
    /// IAMExtDevice::get_ExternalDeviceVersion.
    virtual std::u16string DeviceVersion() const { return u"1.0"; }
    /// The name debug lines start with ("virtual DV deck", "IEEE 1394 DV device").
    virtual std::string DebugName() const = 0;
    /// ED_DEVCAP_CAN_RECORD: whether the device takes a stream (a VCR, not a camera).
    virtual bool CanRecord() const = 0;

    // --- Transport (IAMExtTransport), device type and timecode
    /// put_Mode with an ED_MODE_* code of extdevice.h: play, stop, freeze, thaw, FF, REW,
    /// record, step forward and back, fastest and slowest play both ways. E_INVALIDARG for a
    /// code it does not know; a failure HRESULT when the device refuses or does not answer.
    virtual HRESULT SetMode(LONG mode) = 0;
    /// get_Mode: the mode the device is in (ED_MODE_STOP once the tape ran to its end).
    virtual HRESULT GetMode(LONG* mode) = 0;
    /// get_Rate: the tape's speed (1 play, 0 standing, negative backwards).
    virtual HRESULT GetRate(double* rate) = 0;
    /// ED_DEVCAP_DEVICE_TYPE: ED_DEVTYPE_VCR, ED_DEVTYPE_CAMERA, or 0 for a device that says
    /// none. Fails while the device is unplugged.
    virtual HRESULT DeviceType(LONG* type) = 0;
    /// The timecode of the frame under the head (a camera: of its live picture) as the BCD word
    /// of TIMECODE::dwFrames (hours in bits 24-31, minutes 16-23, seconds 8-15, frames 0-7);
    /// 0 when the tape has none there. Fails only while the device is unplugged (the engine
    /// reads a failure as "no device").
    virtual HRESULT ReadTimecode(DWORD* bcd) = 0;
    /// A raw AV/C command (GetTransportBasicParameters with ED_RAW_EXT_DEV_CMD): the command's
    /// `*length` bytes at `frame` (ctype, subunit address 0x20, opcode, operands), passed to the
    /// device byte for byte; its response overwrites them and `*length` becomes the response's
    /// length. S_OK for an ACCEPTED or STABLE answer; for others the positive codes of
    /// extdevice.h, which the engine reports unchanged: ERROR_REQ_NOT_ACCEP (REJECTED),
    /// ERROR_NOT_SUPPORTED (NOT IMPLEMENTED), ERROR_TIMEOUT (no answer, unplugged),
    /// ERROR_REQUEST_ABORTED (a bus reset meanwhile). E_INVALIDARG for a length outside 3 to
    /// 512 bytes.
    virtual HRESULT RawCommand(BYTE* frame, LONG* length) = 0;

    // --- The capture stream
    /// The graph is about to stream (paused from stopped) and stopped streaming: a real device
    /// starts and stops receiving here. The defaults do nothing.
    virtual void StartStream() {}
    virtual void StopStream() {}
    /// What the device has at loop-clock time `clock` (see DvStreamPoll). Streaming thread.
    /// Frame delivery is pull: each poll hands at most one frame; the filter polls again at
    /// `next`. Damaged or short frames a back end met on the bus are not handed on as frames:
    /// they show as a gap in `sequence` (counted as dropped). End of tape: the transport goes to
    /// ED_MODE_STOP and polls answer EndOfTape (numbered as Nothing answers are) until the tape
    /// moves again; the filter reports EC_END_OF_TAPE once, which is how a capture learns that
    /// the tape ended rather than that frames stopped coming. Unplugged: polls answer Unplugged
    /// (the filter reports EC_DEVICE_LOST once and resynchronises when frames come again), and
    /// transport, timecode and AV/C calls fail until it is back.
    virtual DvStreamPoll Poll(REFERENCE_TIME clock) = 0;
    /// When to poll first once the graph runs from loop-clock time `clock` (the virtual deck:
    /// its next tick). The default: at once.
    virtual REFERENCE_TIME FirstPoll(REFERENCE_TIME clock) { return clock; }
    /// Copies the frame of a Frame poll into `out` (System().frameBytes bytes). False when it
    /// cannot (damaged on tape, gone from the queue, lost on purpose by a fault): the filter
    /// counts it as dropped. Streaming thread.
    virtual bool ReadFrame(const DvStreamPoll& frame, std::span<std::uint8_t> out) = 0;

    // --- The input (transmit)
    /// A frame arriving at the device's input ("DV In"): recorded in record mode, shown and let
    /// go otherwise (true). False when it could not be taken (unplugged, not a DV frame of the
    /// device's system, the bus refused it), with the reason in *why; the filter counts it on
    /// the input pin's IAMDroppedFrames.
    virtual bool TakeInput(std::span<const std::uint8_t> frame, std::string* why) = 0;
};

/// Opens a device of a back end by its DevicePath, for the filter's IPersistPropertyBag::Load;
/// null when the back end has no such device.
using DvDeviceOpener = std::function<std::shared_ptr<DvDevice>(std::u16string_view devicePath)>;

/// Makes the generic DV device filter over `device`, answering `clsid` as its class id (the back
/// end's filter class, which its module registers). `opener` serves a bag naming another
/// device. E_POINTER / E_INVALIDARG for a null out or device.
PLATFORM_API HRESULT CreateDvDeviceFilter(const CLSID& clsid, std::shared_ptr<DvDevice> device,
                                          DvDeviceOpener opener, REFIID iid, void** out);

// ---------------------------------------------------------------------------
// Back-end modules

/// One device a back end has now, as the enumerator lists it.
struct DvDeviceListing {
    /// "FriendlyName": the name the engine looks for, kDvDeviceFriendlyName.
    std::u16string friendlyName;
    /// The filter class BindToObject creates (served by the back end's module).
    CLSID filterClsid{};
    /// "DevicePath": tells the back end's devices apart.
    std::u16string devicePath;
    /// Further string values of the property bag ("Description", ...).
    std::vector<std::pair<std::u16string, std::u16string>> properties;
};

/// The friendly name under which every DV device is listed: the one the engine looks for.
inline constexpr char16_t kDvDeviceFriendlyName[] = u"Microsoft DV Camera and VCR";

inline constexpr IID IID_IDvDeviceBackend = MakeGuid("{5C0E8A31-7F4B-4E19-9A62-3D1B8E7C2F40}");

/// The small interface of a back-end module's back-end class: which devices it has now. The
/// enumerator creates each registered back end (CoCreateInstance, loading its module) and asks
/// it on every CreateClassEnumerator of the video input category.
struct IDvDeviceBackend : IUnknown {
    static constexpr IID iid = IID_IDvDeviceBackend;
    /// The devices present now, in the order to list them; none with no hardware or when
    /// switched off by its settings. Window thread; quick (no bus scan longer than a moment).
    virtual std::vector<DvDeviceListing> ListDevices() = 0;
};

/// The registry category of back-end classes: a module's DllRegisterServer adds its back-end
/// class as HKEY_CLASSES_ROOT\CLSID\{CATID_KtDvDeviceBackends}\Instance\{clsid} (default value
/// its name, "Order" its place in the list); RegisterDvDeviceBackendClass writes that key,
/// UnregisterDvDeviceBackendClass removes it.
inline constexpr GUID CATID_KtDvDeviceBackends = MakeGuid("{0B7D4E92-6A15-4C3F-8E27-91F5A0C6D3B8}");
/// Where a back end's devices come in the list, lower first. The engine takes the first device
/// of its name, so real devices come before the virtual deck, which stands in for them.
inline constexpr DWORD kDvBackendOrderDevices = 100;
inline constexpr DWORD kDvBackendOrderStandIn = 1000;
PLATFORM_API HRESULT RegisterDvDeviceBackendClass(REFCLSID clsid, std::string_view name,
                                                  DWORD order = kDvBackendOrderDevices);
PLATFORM_API HRESULT UnregisterDvDeviceBackendClass(REFCLSID clsid);
/// A back-end class served in this process without registration (a program or test that links
/// the module): listed as if registered. A class both published and registered is asked once,
/// in its registered place.
PLATFORM_API void PublishDvDeviceBackendClass(REFCLSID clsid, DWORD order = kDvBackendOrderDevices);
/// The registered and published back-end classes, each once, by their order (then registered
/// before published, each in the store's or the publishing order).
PLATFORM_API std::vector<CLSID> DvDeviceBackendClasses();

}  // namespace kt::media

/// Defines the four exports of a back-end module over ThisModule(): its classes, served and
/// registered as any in-process server's, and its back-end class `backendClsid` registered in
/// (and removed from) the back-end category under `description`, at place `order` in the list
/// (kDvBackendOrderDevices or kDvBackendOrderStandIn). The module never unloads: it holds the
/// process's devices. Use it once, in one source file of the module.
#define KT_DV_DEVICE_BACKEND_EXPORTS(backendClsid, description, order)                      \
    extern "C" PLATFORM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,          \
                                                      void** object) {                      \
        return ::kt::com::ThisModule().GetClassObject(clsid, riid, object);                 \
    }                                                                                       \
    extern "C" PLATFORM_API HRESULT DllCanUnloadNow() { return S_FALSE; }                   \
    extern "C" PLATFORM_API HRESULT DllRegisterServer() {                                   \
        const HRESULT hr = ::kt::com::ThisModule().RegisterServer();                        \
        if (FAILED(hr)) return hr;                                                          \
        return ::kt::media::RegisterDvDeviceBackendClass(backendClsid, description, order); \
    }                                                                                       \
    extern "C" PLATFORM_API HRESULT DllUnregisterServer() {                                 \
        const HRESULT hr = ::kt::media::UnregisterDvDeviceBackendClass(backendClsid);       \
        const HRESULT classes = ::kt::com::ThisModule().UnregisterServer();                 \
        return FAILED(hr) ? hr : classes;                                                   \
    }
