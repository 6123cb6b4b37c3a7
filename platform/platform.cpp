/// The platform library's identity: its version, for diagnostics.
#include "platform/types.h"

extern "C" PLATFORM_API const char* PlatformVersion() { return "0.1"; }
