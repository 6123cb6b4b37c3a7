/// The virtual deck's module: its filter class, its back-end class (the devices it lists and
/// what it recorded), and the exports of an in-process server that also registers the back end
/// in the DV device back-end category.
#include "platform/com/combase.h"
#include "platform/com/object.h"
#include "platform/com/text.h"
#include "platform/media/classes.h"
#include "platform/media/deck/virtual_deck.h"

namespace kt::media::deck {
namespace {

/// A filter over the process's deck; a bag may name only the deck itself.
HRESULT CreateDeckFilter(REFIID iid, void** out) {
    return CreateDvDeviceFilter(
        CLSID_KtVirtualDeck, AcquireVirtualDeck(),
        [](std::u16string_view path) -> std::shared_ptr<DvDevice> {
            return path == kDeckDevicePath ? AcquireVirtualDeck() : nullptr;
        },
        iid, out);
}

/// The deck as a back end: listed unless switched off or its cable is pulled.
class DeckBackend final : public kt::com::ComObject<DeckBackend, IDvDeviceBackend, IKtVirtualDeck> {
public:
    std::vector<DvDeviceListing> ListDevices() override {
        const DeckSettings settings = ReadDeckSettings();
        if (!settings.listed) return {};
        if (auto deck = CurrentVirtualDeck())
            if (deck->settings() == settings && !deck->IsConnected()) return {};
        return {DvDeviceListing{.friendlyName = kDvDeviceFriendlyName,
                                .filterClsid = CLSID_KtVirtualDeck,
                                .devicePath = kDeckDevicePath,
                                .properties = {{u"Description", u"Kinetape virtual DV deck"}}}};
    }

    STDMETHOD(GetRecordTape)(BSTR* path, LONGLONG* frames) override {
        if (!path || !frames) return E_POINTER;
        *path = nullptr;
        *frames = 0;
        const std::shared_ptr<VirtualDeck> deck = CurrentVirtualDeck();
        if (!deck) return S_FALSE;
        *path = SysAllocString(kt::com::AnsiToUtf16(deck->RecordPath()).c_str());
        *frames = deck->RecordedFrames();
        return S_OK;
    }
};

const kt::com::ClassRegistrar kFilterClass{{
    .clsid = CLSID_KtVirtualDeck,
    .create = &CreateDeckFilter,
    .description = "Kinetape virtual DV deck",
}};
const kt::com::ClassRegistrar kBackendClass{{
    .clsid = CLSID_KtVirtualDeckBackend,
    .create = &DeckBackend::CreateInstance,
    .description = "Kinetape virtual DV deck back end",
}};

// In the media layer's class table too, for CreateFilter and a graph's name for it.
const MediaClassRegistration kDeckMediaClass{{
    .clsid = CLSID_KtVirtualDeck,
    .name = kDeckFriendlyName,
    .create = &CreateDeckFilter,
    .merit = MERIT_DO_NOT_USE,
    .inputs = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}},
    .outputs = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}},
}};

// A process that links the module (a test) finds its classes and its back end without
// registration.
const bool kPublished =
    (kt::com::PublishModule(kt::com::ThisModule()),
     PublishDvDeviceBackendClass(CLSID_KtVirtualDeckBackend, kDvBackendOrderStandIn), true);

}  // namespace
}  // namespace kt::media::deck

// Listed after the real devices, for which it stands in.
KT_DV_DEVICE_BACKEND_EXPORTS(kt::media::deck::CLSID_KtVirtualDeckBackend,
                             "Kinetape virtual DV deck", kt::media::kDvBackendOrderStandIn)
