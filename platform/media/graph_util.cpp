/// Questions about pins and filters through their interfaces.
#include "platform/media/graph_util.h"

#include "platform/media/uuids.h"

namespace kt::media {

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
    std::vector<ComPtr<IPin>> out;
    ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(pins.Put())) || !pins) return out;
    // Next hands over each pin with a reference already added, so Attach takes that reference
    // instead of adding a second one, which would leak the pin.
    IPin* pin = nullptr;
    ULONG got = 0;
    while (pins->Next(1, &pin, &got) == S_OK && got == 1) out.push_back(ComPtr<IPin>::Attach(pin));
    return out;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir) {
    std::vector<ComPtr<IPin>> out;
    for (auto& pin : PinsOf(filter))
        if (DirectionOf(pin.Get()) == dir) out.push_back(pin);
    return out;
}

ComPtr<IBaseFilter> FilterOf(IPin* pin) {
    PIN_INFO info{};
    if (!pin || FAILED(pin->QueryPinInfo(&info))) return nullptr;
    // QueryPinInfo adds a reference to pFilter. Attach passes it to the caller, so no Release is
    // needed here.
    return ComPtr<IBaseFilter>::Attach(info.pFilter);
}

PIN_DIRECTION DirectionOf(IPin* pin) {
    // This start value is also the answer for a null pin.
    PIN_DIRECTION dir = PINDIR_INPUT;
    if (pin) pin->QueryDirection(&dir);
    return dir;
}

ComPtr<IPin> PeerOf(IPin* pin) {
    ComPtr<IPin> peer;
    // An unconnected pin answers with a failure code, which is an ordinary result here and becomes
    // null.
    if (pin && pin->ConnectedTo(peer.Put()) != S_OK) peer.Reset();
    return peer;
}

std::vector<MediaType> TypesOf(IPin* pin) {
    std::vector<MediaType> out;
    if (!pin) return out;
    AM_MEDIA_TYPE mt{};
    // A connected pin yields exactly one entry, the agreed type, and its list is not enumerated.
    // FreeMediaType releases what mt points to but not mt itself, which is on the stack;
    // DeleteMediaType in the loop below also frees the structure.
    if (pin->ConnectionMediaType(&mt) == S_OK) {
        out.emplace_back(mt);
        FreeMediaType(mt);
        return out;
    }
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.Put())) || !types) return out;
    AM_MEDIA_TYPE* next = nullptr;
    ULONG got = 0;
    while (types->Next(1, &next, &got) == S_OK && got == 1) {
        out.emplace_back(*next);
        DeleteMediaType(next);
    }
    return out;
}

GUID CategoryOf(IPin* pin) {
    ComPtr<IKsPropertySet> props;
    GUID category = GUID_NULL;
    DWORD returned = 0;
    if (pin && SUCCEEDED(pin->QueryInterface(IID_IKsPropertySet, props.PutVoid())) &&
        SUCCEEDED(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                             sizeof category, &returned)))
        return category;
    return GUID_NULL;
}

bool PinHasMajorType(IPin* pin, const GUID* major) {
    // The wildcard is settled before the pin is looked at, so it matches even a null pin or one
    // that lists no types.
    if (!major || *major == GUID_NULL) return true;
    for (const MediaType& mt : TypesOf(pin))
        if (mt.majortype == *major) return true;
    return false;
}

CLSID ClassOf(IBaseFilter* filter) {
    CLSID clsid = GUID_NULL;
    if (filter) filter->GetClassID(&clsid);
    return clsid;
}

std::u16string NameOf(IBaseFilter* filter) {
    FILTER_INFO info{};
    if (!filter || FAILED(filter->QueryFilterInfo(&info))) return {};
    // QueryFilterInfo adds a reference to the graph. Only the name is wanted, so the reference is
    // dropped here; keeping it would hold the graph alive.
    if (info.pGraph) info.pGraph->Release();
    return info.achName;
}

std::vector<ComPtr<IBaseFilter>> Neighbours(IBaseFilter* filter, PIN_DIRECTION dir) {
    std::vector<ComPtr<IBaseFilter>> out;
    // Unconnected pins are skipped. Nothing removes duplicates, so a filter joined through two
    // pins appears twice.
    for (auto& pin : PinsOf(filter, dir))
        if (ComPtr<IPin> peer = PeerOf(pin.Get()))
            if (ComPtr<IBaseFilter> f = FilterOf(peer.Get())) out.push_back(f);
    return out;
}

}  // namespace kt::media
