/// Where kinetape-cli finds the classes it creates by class id (the engine's and the outside
/// components'), and creating them with a one-line reason when that fails.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "formats/riff_io.h"
#include "platform/com/combase.h"

namespace kt::cli {

/// Chooses the registry store classes are found in, before anything else reads the registry
/// (an installed copy first registers the servers installed beside it, as the program does):
///   - KT_REGISTRY_DIR when it is set (the user's choice, and the tests');
///   - else the user's own store;
///   - but when that store has no usable registration of one of `classes` (none, or one
///     naming a library that is gone) and this program is the one a build tree built, run from
///     where it was built, the store of that build tree, where the build registers everything
///     it builds. A copy of the program elsewhere never falls back.
/// The choice holds for the whole process (the registry has one store).
void chooseClassStore(std::span<const CLSID> classes);

/// Why CoCreateInstance failed with `hr`, in a few words.
std::string creationFailure(HRESULT hr);

/// A new object of `clsid` as interface I; on failure the reason, naming `what` ("the capture
/// engine", "the scene scanner").
template <class I>
formats::Result<ComPtr<I>> createObject(REFCLSID clsid, std::string_view what) {
    ComPtr<I> object;
    const HRESULT hr = kt::com::CreateInstance(clsid, &object);
    if (FAILED(hr) || !object)
        return formats::Status::error("cannot create " + std::string(what) + ": " +
                                      creationFailure(hr));
    return object;
}

}  // namespace kt::cli
