/// Starting a device command: the virtual deck's tape, the clock, the class store, the engine.
#include "tools/cli/engine/device.h"

#include <cstdlib>

#include "platform/media/deck/deck_classes.h"
#include "tools/cli/dv_file.h"

namespace kt::cli {

formats::Result<std::unique_ptr<CommandLoop>> startDeviceCommand(const ParsedArgs& args,
                                                                 REFCLSID clsid) {
    if (const auto tape = args.value("tape")) {
        // The deck reads its settings when it is first made: check that the tape plays, and
        // say why not now rather than through a deck without a cassette.
        auto file = DvFile::open(*tape);
        if (!file) return formats::Status::error("--tape: " + file.status().message());
        ::setenv("KT_VIRTUAL_DECK_TAPE", tape->c_str(), 1);
    }
    // The engine and the virtual deck's back end, which the device enumerator loads.
    const CLSID classes[] = {clsid, kt::media::deck::CLSID_KtVirtualDeckBackend};
    chooseClassStore(classes);
    return CommandLoop::start(args.has("simulated") ? Clock::Simulated : Clock::Real);
}

}  // namespace kt::cli
