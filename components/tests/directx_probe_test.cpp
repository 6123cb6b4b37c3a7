/// Tests of the DirectX probe through its class id, as the capture window creates it.
#include "components/directxprobe.h"
#include "components/tests/components_test_support.h"

namespace kt::components {
namespace {

using DirectXProbeTest = testing::ComponentTest;

TEST_F(DirectXProbeTest, ReportsAMediaLayerOfAtLeastEightWhenThePreviewWorks) {
    ComPtr<IDirectXProbe> probe = Create<IDirectXProbe>(CLSID_DirectXProbe);
    ASSERT_TRUE(probe);
    LONG version = 0;
    EXPECT_EQ(probe->GetDirectXVersion(&version), S_OK);
    EXPECT_EQ(version, directx_probe::kMediaLayerVersion);
    EXPECT_GE(version, 0x800);
    EXPECT_EQ(probe->GetDirectXVersion(nullptr), E_POINTER);
}

}  // namespace
}  // namespace kt::components
