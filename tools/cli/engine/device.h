/// What the commands that drive the DV device through the engine share: the device options,
/// starting the loop and the engine object, and calls that answer in `ret`.
#pragma once

#include <memory>
#include <string>

#include "engine/streva.h"
#include "formats/riff_io.h"
#include "platform/com/combase.h"
#include "tools/cli/args.h"
#include "tools/cli/engine/class_store.h"
#include "tools/cli/engine/event_loop.h"
#include "tools/cli/output_file.h"

namespace kt::cli {

/// Help text of the options every device command takes.
inline constexpr std::string_view kDeviceOptionsHelp =
    R"(  --tape FILE    the virtual deck plays FILE (raw DV or DV AVI, a make-tape tape for
                 instance) instead of its configured tape (KT_VIRTUAL_DECK_TAPE)
  --simulated    run on the simulated clock, as fast as the work allows, instead of in
                 real time (the virtual deck only: a real deck plays in real time)
)";

/// The one line shown when the engine finds no DV device.
inline constexpr std::string_view kNoDevice =
    "no DV device found: connect the camcorder or deck and switch it to playback (VCR) or "
    "camera mode";

/// What a device command runs on: the loop, and the engine object made on it (released
/// first: members go in reverse order).
template <class I>
struct EngineSession {
    std::unique_ptr<CommandLoop> loop;
    ComPtr<I> engine;
};

/// Reads --tape (pointing the virtual deck at the file) and --simulated, chooses the class
/// store for `clsid` and starts the loop. Called before the device or the registry is used.
formats::Result<std::unique_ptr<CommandLoop>> startDeviceCommand(const ParsedArgs& args,
                                                                 REFCLSID clsid);

/// startDeviceCommand, then the engine object of `clsid` (`what` names it in errors),
/// initialised: without a DV device, the error is kNoDevice.
template <class I>
formats::Result<EngineSession<I>> startEngine(const ParsedArgs& args, REFCLSID clsid,
                                              std::string_view what);

/// Calls an engine method whose last parameter is `ret` and gives ret (a failed call gives its
/// HRESULT, which is negative).
template <class I, class Method, class... Args>
LONG call(I* object, Method method, Args... args) {
    LONG ret = -1;
    const HRESULT hr = (object->*method)(args..., &ret);
    return FAILED(hr) ? LONG(hr) : ret;
}

/// Gives the engine a file name through a name property (OutputFilename, SourceFilename);
/// an error when the engine does not hold it exactly: longer than it keeps, or not text in
/// the locale's character set, which would name another file.
template <class I>
formats::Status giveFileName(I* object, HRESULT (I::*put)(BSTR), HRESULT (I::*get)(BSTR*),
                             const std::string& name) {
    const kt::com::BStr text = kt::com::BStr::FromAnsi(name);
    kt::com::BStr held;
    if (SUCCEEDED((object->*put)(text.Get())) && SUCCEEDED((object->*get)(held.Put())) &&
        held.ToAnsi() == name)
        return {};
    return formats::Status::error("the engine cannot take the file name " + name +
                                  ": it is too long (259 characters at most) or not text");
}

template <class I>
formats::Result<EngineSession<I>> startEngine(const ParsedArgs& args, REFCLSID clsid,
                                              std::string_view what) {
    EngineSession<I> session;
    auto loop = startDeviceCommand(args, clsid);
    if (!loop) return loop.status();
    session.loop = std::move(*loop);
    CoInitialize(nullptr);
    auto engine = createObject<I>(clsid, what);
    if (!engine) return engine.status();
    session.engine = *engine;
    if (call(session.engine.Get(), &I::initialize) != 0)
        return formats::Status::error(std::string(kNoDevice));
    return session;
}

/// A device command whose output file the engine writes: the file under a temporary name,
/// made before the engine starts (the engine deletes whatever bears the name it is given, so
/// it is only ever given that temporary name), then the engine session. The session goes
/// first; the temporary file goes with the output unless it was committed.
template <class I>
struct EngineOutput {
    std::unique_ptr<AtomicOutput> file;
    EngineSession<I> session;
};

/// AtomicOutput::create(path, replace), then startEngine.
template <class I>
formats::Result<EngineOutput<I>> startEngineWriting(const ParsedArgs& args, REFCLSID clsid,
                                                    std::string_view what, const std::string& path,
                                                    bool replace) {
    EngineOutput<I> started;
    auto file = AtomicOutput::create(path, replace);
    if (!file) return file.status();
    started.file = std::move(*file);
    auto session = startEngine<I>(args, clsid, what);
    if (!session) return session.status();
    started.session = std::move(*session);
    return started;
}

/// Sets an engine option of SetOptions that takes a number.
template <class I>
LONG setOption(I* object, const char* action, LONG value) {
    const kt::com::BStr name = kt::com::BStr::FromAnsi(action);
    kt::com::BStr unusedText;
    LONG unused = 0;
    return call(object, &I::SetOptions, name.Get(), value, BSTR(nullptr), &unused,
                unusedText.Put());
}

}  // namespace kt::cli
