// Streva as an in-process server: its two classes, its type library and the four exports.
#include "engine/streva_typelib.h"
#include "engine/video_capture.h"
#include "engine/video_write.h"
#include "platform/com/classfactory.h"

namespace streva {
namespace {

// The class description keeps its backslashes as literal characters.
const kt::com::ClassRegistrar kRegisterVideoCapture{{
    .clsid = CLSID_VideoCapture,
    .create = &VideoCapture::CreateInstance,
    .description = "VideoCapture \\xff\\xff\\xff",
    .progId = "Streva.VideoCapture.1",
    .versionIndependentProgId = "Streva.VideoCapture",
    .threadingModel = "both",
}};
const kt::com::ClassRegistrar kRegisterVideoWrite{{
    .clsid = CLSID_VideoWrite,
    .create = &VideoWrite::CreateInstance,
    .description = "VideoWrite \\xff\\xff\\xff",
    .progId = "Streva.VideoWrite.1",
    .versionIndependentProgId = "Streva.VideoWrite",
    .threadingModel = "both",
}};

/// Hands the type library to the module, which registers it and serves GetTypeInfo.
const struct TypeLibSetter {
    TypeLibSetter() { kt::com::ThisModule().SetTypeLib(&kStrevaLib); }
} kSetTypeLib;

}  // namespace
}  // namespace streva

KT_COM_SERVER_EXPORTS()
