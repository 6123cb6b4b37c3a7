/// The components library as an in-process server: its four classes and the four exports.
#include "components/directxprobe_class.h"
#include "components/framegrabber_class.h"
#include "components/mediainspector_class.h"
#include "components/scenescanner_class.h"
#include "platform/com/classfactory.h"

namespace {

using kt::com::ClassRegistrar;

// Namespace-scope objects like this one are constructed as the library loads, before a client gets
// to call its exports. The create entry is only a pointer, so no component object is made at that
// point.
const ClassRegistrar kFrameGrabberClass{{
    .clsid = CLSID_FrameGrabber,
    .create = &kt::components::FrameGrabber::CreateInstance,
    .description = "FrameGrabber Class",
    .progId = "Kinetape.FrameGrabber.1",
    .versionIndependentProgId = "Kinetape.FrameGrabber",
}};
const ClassRegistrar kMediaInspectorClass{{
    .clsid = CLSID_MediaInspector,
    .create = &kt::components::MediaInspector::CreateInstance,
    .description = "MediaInspector Class",
    .progId = "Kinetape.MediaInspector.1",
    .versionIndependentProgId = "Kinetape.MediaInspector",
}};
// SceneScanner declares no CreateInstance itself; the name resolves to the one inherited from its
// ComObject base.
const ClassRegistrar kSceneScannerClass{{
    .clsid = CLSID_SceneScanner,
    .create = &kt::components::SceneScanner::CreateInstance,
    .description = "SceneScanner Class",
    .progId = "Kinetape.SceneScanner.1",
    .versionIndependentProgId = "Kinetape.SceneScanner",
}};
const ClassRegistrar kDirectXProbeClass{{
    .clsid = CLSID_DirectXProbe,
    .create = &kt::components::DirectXProbe::CreateInstance,
    .description = "DirectXProbe Class",
    .progId = "Kinetape.DirectXProbe.1",
    .versionIndependentProgId = "Kinetape.DirectXProbe",
}};

}  // namespace

// Kept outside the unnamed namespace: functions defined inside it would have internal linkage, and
// a loader could not find them by name.
KT_COM_SERVER_EXPORTS()
