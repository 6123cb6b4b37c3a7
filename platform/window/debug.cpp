/// The debug output sink: captures for tests, and standard error when KT_DEBUG_STDERR asks.
/// The registry store's reports come here too.
#include "platform/window/debug.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/registry/registry.h"

namespace kt::window {

struct DebugCapture::Buffer {
    std::vector<std::string> lines;  // guarded by the sink's mutex
};

namespace {

struct Sink {
    std::mutex mutex;
    std::vector<std::shared_ptr<DebugCapture::Buffer>> captures;
    bool toStderr;
};

bool StderrRequested() {
    const char* value = std::getenv("KT_DEBUG_STDERR");
    return value && *value && std::strcmp(value, "0") != 0;
}

Sink& TheSink() {
    static Sink* sink = new Sink{{}, {}, StderrRequested()};  // never destroyed: used at exit
    return *sink;
}

void Write(LPCSTR text, bool mayEcho) {
    if (!text) return;
    std::string line(text);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();

    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);  // also keeps lines from threads whole on stderr
    for (const auto& capture : sink.captures) capture->lines.push_back(line);
    if (mayEcho && sink.toStderr) std::fprintf(stderr, "%s\n", line.c_str());
}

/// The registry writes its reports to standard error itself.
void RegistryReport(const char* line) { Write(line, false); }

/// Connected when the library loads, so that reports made before any event loop starts (by the
/// registration tool, say) reach the debug output as well.
[[maybe_unused]] const bool registryConnected = [] {
    SetRegistryDebugSink(RegistryReport);
    return true;
}();

}  // namespace

DebugCapture::DebugCapture() : buffer_(std::make_shared<Buffer>()) {
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    sink.captures.push_back(buffer_);
}

DebugCapture::~DebugCapture() {
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    std::erase(sink.captures, buffer_);
}

std::vector<std::string> DebugCapture::Lines() const {
    std::lock_guard lock(TheSink().mutex);
    return buffer_->lines;
}

void DebugCapture::Clear() {
    std::lock_guard lock(TheSink().mutex);
    buffer_->lines.clear();
}

}  // namespace kt::window

void OutputDebugStringA(LPCSTR text) { kt::window::Write(text, true); }
