/// A small in-process server for the component-model tests: one registered class
/// with a dual interface, exported through the four standard entry points.
#include "platform/com/tests/server/testserver.h"

namespace {

HRESULT CreateRecorder(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    ComPtr<TestRecorderBase> recorder = TestRecorderBase::Make("test server");
    return recorder->QueryInterface(riid, object);
}

kt::com::ClassRegistrar registerRecorder{{
    .clsid = CLSID_TestRecorder,
    .create = &CreateRecorder,
    .description = "TestRecorder Class",
    .progId = "KtTest.Recorder.1",
    .versionIndependentProgId = "KtTest.Recorder",
    .threadingModel = "Both",
}};
kt::com::ClassRegistrar registerReplaceable{{
    .clsid = CLSID_TestReplaceable,
    .create = &CreateRecorder,
    .description = "Replaceable Class",
}};
const bool kTypeLibSet = (kt::com::ThisModule().SetTypeLib(&kTestServerLib), true);

}  // namespace

KT_COM_SERVER_EXPORTS()
