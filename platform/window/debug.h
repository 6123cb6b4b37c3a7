/// The debug output: OutputDebugStringA and the sink behind it, which tests read and which
/// goes to standard error when KT_DEBUG_STDERR is set (to anything but "0").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

extern "C" {
/// Writes text to the debug output (any thread; null is ignored). Each call is one line: a
/// trailing line end is dropped, everything else (a trailing blank included) is kept.
PLATFORM_API void OutputDebugStringA(LPCSTR text);
}

namespace kt::window {

/// Keeps the debug output written while it exists (from any thread), for a test to read.
/// Several captures may be open at once; each sees every line written during its lifetime.
class PLATFORM_API DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    /// The lines written so far, oldest first.
    std::vector<std::string> Lines() const;
    void Clear();

    struct Buffer;

private:
    std::shared_ptr<Buffer> buffer_;
};

}  // namespace kt::window
