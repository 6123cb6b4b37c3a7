/// The IEEE 1394 back end's module: its setting, the listing of the camcorders and decks on the
/// machine's FireWire ports, the device filter and back-end classes, and the server exports.
#include "platform/media/ieee1394/module.h"

#include <cstdlib>
#include <map>

#include "platform/com/classfactory.h"
#include "platform/com/combase.h"
#include "platform/com/object.h"
#include "platform/com/regutil.h"
#include "platform/com/text.h"
#include "platform/media/classes.h"
#include "platform/window/debug.h"

namespace kt::media::ieee1394 {
namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

/// The process's view of the buses: one listing bus per port, what each AV/C node answered
/// (asked once per device), and the devices opened, one per GUID.
struct Process {
    std::mutex mutex;
    std::optional<Ieee1394Settings> settings;
    std::map<int, std::unique_ptr<Bus>> ports;
    std::map<int, bool> changed;  // a bus reset since the port was last listed
    std::map<int, std::vector<CameraInfo>> listed;
    std::map<std::uint64_t, std::optional<CameraInfo>> probed;  // none: not a DV device
    std::map<std::uint64_t, std::shared_ptr<Ieee1394Device>> devices;
};
/// Never destroyed: at exit a device's control thread may be in a long transaction (a seek the
/// deck answered INTERIM), and the program should not wait for the tape to wind.
Process& TheProcess() {
    static Process* p = new Process;
    return *p;
}

/// What an AV/C node answered: a camcorder or deck, not one (no tape or camera subunit: an
/// audio interface, say), or nothing yet (busy, or still starting up: asked again next time).
struct Probed {
    bool answered = false;
    std::optional<CameraInfo> camera;
};
Probed ProbeNode(Bus& bus, int port, const BusNode& node) {
    const AvcAnswer info = bus.SendAvc(node.node, avc::SubunitInfoQuery());
    if (info.status != AvcAnswer::Status::Answered) return {};
    const auto subunits = avc::ParseSubunitInfo(info.response);
    if (!subunits || (!subunits->tape && !subunits->camera)) return {true, std::nullopt};
    CameraInfo camera{port, node, *subunits, &formats::kDv525};
    const AvcAnswer signal = bus.SendAvc(node.node, avc::OutputSignalModeQuery());
    if (signal.status == AvcAnswer::Status::Answered)
        if (const formats::DvSystem* system = avc::ParseOutputSignalMode(signal.response))
            camera.system = system;
    return {true, camera};
}

/// The devices on one port, read again after a bus reset.
std::vector<CameraInfo> ListPort(Process& p, int port) {
    auto it = p.ports.find(port);
    if (it == p.ports.end()) {
        std::unique_ptr<Bus> bus = MakeBus();
        if (!bus->Open(port)) return {};
        p.changed[port] = true;
        bus->OnBusReset([&p, port] { p.changed[port] = true; });
        it = p.ports.emplace(port, std::move(bus)).first;
    }
    Bus& bus = *it->second;
    bus.PollControl();
    if (!p.changed[port]) return p.listed[port];
    p.changed[port] = false;
    std::vector<CameraInfo> cameras;
    for (const BusNode& node : bus.Nodes()) {
        if (!node.avc) continue;
        auto probed = p.probed.find(node.guid);
        if (probed == p.probed.end()) {
            Probed answer = ProbeNode(bus, port, node);
            if (!answer.answered) {
                p.changed[port] = true;  // ask again at the next listing
                continue;
            }
            probed = p.probed.emplace(node.guid, std::move(answer.camera)).first;
        }
        if (!probed->second) continue;
        CameraInfo camera = *probed->second;
        camera.node = node;  // node numbers change with every reset
        camera.port = port;
        cameras.push_back(camera);
    }
    return p.listed[port] = cameras;
}

}  // namespace

Ieee1394Settings ReadIeee1394Settings() {
    {
        Process& p = TheProcess();
        std::lock_guard lock(p.mutex);
        if (p.settings) return *p.settings;
    }
    std::string use = kt::com::reg::GetString(HKEY_CURRENT_USER, kSettingsKey, "Use").value_or("");
    if (const char* v = std::getenv("KT_IEEE1394")) use = v;
    return ParseUse(use);
}

Ieee1394Settings ParseUse(std::string_view text) {
    Ieee1394Settings s;
    std::string t = Lower(std::string(text));
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(0, 1);
    if (t.empty() || t == "auto" || t == "camera" || t == "ieee1394") return s;
    if (t == "virtual" || t == "off" || t == "0" || t == "no") {
        s.listed = false;
        return s;
    }
    if (const auto guid = GuidOfDevicePath(u"ieee1394-" + kt::com::Utf8ToUtf16(t))) {
        s.guid = guid;
        return s;
    }
    static std::atomic<bool> reported{false};  // read on every listing: say it once
    if (!reported.exchange(true))
        OutputDebugStringA(("IEEE 1394 DV device setting \"" + std::string(text) +
                            "\" is not auto, virtual or a device's 16-digit GUID; auto it is")
                               .c_str());
    return s;
}

void OverrideIeee1394Settings(std::optional<Ieee1394Settings> settings) {
    Process& p = TheProcess();
    std::lock_guard lock(p.mutex);
    p.settings = std::move(settings);
}

std::vector<CameraInfo> ListCameras() {
    const Ieee1394Settings settings = ReadIeee1394Settings();
    if (!settings.listed) return {};
    // Without a card (or without access to /dev/fw*) there are no ports and nothing to ask.
    const int ports = MakeBus()->PortCount();
    Process& p = TheProcess();
    std::lock_guard lock(p.mutex);
    std::vector<CameraInfo> out;
    for (int port = 0; port < ports; ++port)
        for (const CameraInfo& camera : ListPort(p, port))
            if (!settings.guid || camera.node.guid == *settings.guid) out.push_back(camera);
    return out;
}

std::shared_ptr<Ieee1394Device> AcquireDevice(std::uint64_t guid) {
    Process& p = TheProcess();
    {
        std::lock_guard lock(p.mutex);
        if (auto it = p.devices.find(guid); it != p.devices.end()) return it->second;
    }
    for (const CameraInfo& camera : ListCameras()) {
        if (camera.node.guid != guid) continue;
        auto device = std::make_shared<Ieee1394Device>(camera);
        std::lock_guard lock(p.mutex);
        return p.devices.emplace(guid, std::move(device)).first->second;
    }
    return nullptr;
}

void ResetIeee1394() {
    Process& p = TheProcess();
    std::map<std::uint64_t, std::shared_ptr<Ieee1394Device>> devices;
    std::map<int, std::unique_ptr<Bus>> ports;
    {
        std::lock_guard lock(p.mutex);
        devices.swap(p.devices);
        ports.swap(p.ports);
        p.changed.clear();
        p.listed.clear();
        p.probed.clear();
    }
}

std::vector<DvDeviceListing> ListIeee1394Devices() {
    std::vector<DvDeviceListing> out;
    for (const CameraInfo& camera : ListCameras()) {
        std::string description = camera.node.vendor;
        if (!camera.node.model.empty())
            description += (description.empty() ? "" : " ") + camera.node.model;
        if (description.empty()) description = "IEEE 1394 DV device";
        out.push_back(
            DvDeviceListing{.friendlyName = kDvDeviceFriendlyName,
                            .filterClsid = CLSID_KtIeee1394Device,
                            .devicePath = DevicePathOf(camera.node.guid),
                            .properties = {{u"Description", kt::com::Utf8ToUtf16(description)}}});
    }
    return out;
}

namespace {

/// A device filter: over the first device listed, until the bag names the one to drive.
HRESULT CreateDeviceFilter(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const std::vector<CameraInfo> cameras = ListCameras();
    if (cameras.empty()) return VFW_E_NOT_FOUND;
    std::shared_ptr<Ieee1394Device> device = AcquireDevice(cameras.front().node.guid);
    if (!device) return VFW_E_NOT_FOUND;
    return CreateDvDeviceFilter(
        CLSID_KtIeee1394Device, std::move(device),
        [](std::u16string_view path) -> std::shared_ptr<DvDevice> {
            const auto guid = GuidOfDevicePath(path);
            return guid ? AcquireDevice(*guid) : nullptr;
        },
        iid, out);
}

class Backend final : public kt::com::ComObject<Backend, IDvDeviceBackend> {
public:
    std::vector<DvDeviceListing> ListDevices() override { return ListIeee1394Devices(); }
};

const kt::com::ClassRegistrar kFilterClass{{
    .clsid = CLSID_KtIeee1394Device,
    .create = &CreateDeviceFilter,
    .description = "Kinetape IEEE 1394 DV device",
}};
const kt::com::ClassRegistrar kBackendClass{{
    .clsid = CLSID_KtIeee1394Backend,
    .create = &Backend::CreateInstance,
    .description = "Kinetape IEEE 1394 DV device back end",
}};
const MediaClassRegistration kMediaClass{{
    .clsid = CLSID_KtIeee1394Device,
    .name = u"IEEE 1394 DV device",
    .create = &CreateDeviceFilter,
    .merit = MERIT_DO_NOT_USE,
    .inputs = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}},
    .outputs = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}},
}};

// A process that links the module (a test) finds its classes and its back end without
// registration.
const bool kPublished = (kt::com::PublishModule(kt::com::ThisModule()),
                         PublishDvDeviceBackendClass(CLSID_KtIeee1394Backend), true);

}  // namespace
}  // namespace kt::media::ieee1394

KT_DV_DEVICE_BACKEND_EXPORTS(kt::media::ieee1394::CLSID_KtIeee1394Backend,
                             "Kinetape IEEE 1394 DV device", kt::media::kDvBackendOrderDevices)
