/// The type library STREVALib as data: the dispatch tables of IVideoCapture and IVideoWrite
/// (DISPIDs, parameter names, help strings) and the two classes.
#pragma once

#include "engine/streva.h"
#include "platform/com/typelib.h"

namespace streva {

extern const kt::com::InterfaceDesc kIVideoCaptureDesc;
extern const kt::com::InterfaceDesc kIVideoWriteDesc;
extern const kt::com::TypeLibDesc kStrevaLib;

}  // namespace streva
