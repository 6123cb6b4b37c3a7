/// The files no component reads (a FIFO, a folder, an unreadable file, an empty file, a file of
/// one damaged frame), given to each component that opens DV files: one status and one reason
/// each, and no wait on the FIFO.
#include <algorithm>

#include "components/framegrabber.h"
#include "components/mediainspector.h"
#include "components/scenescanner.h"
#include "components/tests/components_test_support.h"
#include "formats/tests/refused_files.h"
#include "platform/window/debug.h"

namespace kt::components {
namespace {

using namespace component_status;
using kt::com::BStr;
using testing::Testdata;

class DvRefusalsTest : public testing::ComponentTest {};

/// Whether a line of the debug output holds `text`.
bool Logged(const kt::window::DebugCapture& debug, const std::string& text) {
    const auto lines = debug.Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

TEST_F(DvRefusalsTest, EveryComponentRefusesEachWithItsStatusAndReason) {
    const auto files = formats::testing::makeRefusedFiles(ScratchDir().string(),
                                                          Testdata("generated/ntsc_tape.dv"));
    ComPtr<IMediaInspector> inspector = Create<IMediaInspector>(CLSID_MediaInspector);
    ComPtr<ISceneScanner> scanner = Create<ISceneScanner>(CLSID_SceneScanner);
    ComPtr<IFrameGrabber> grabber = Create<IFrameGrabber>(CLSID_FrameGrabber);
    ASSERT_TRUE(inspector && scanner && grabber);
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        // Not a file or not readable: cannot open; empty: not DV (it names no container); DV
        // without a whole frame: damaged, and not called "dv" after FFmpeg's probe.
        const LONG expected = f.refusal == formats::DvRefusal::Empty          ? kNotDv
                              : f.refusal == formats::DvRefusal::NoWholeFrame ? kDamaged
                                                                              : kCannotOpen;
        const BStr path = BStr::FromUtf8(f.path);
        LONG status = -1;
        ASSERT_EQ(inspector->OpenMediaFile(path.Get(), &status), S_OK);
        EXPECT_EQ(status, expected);
        BStr name;
        LONG length = -1;
        ASSERT_EQ(inspector->GetMediaInfo(name.Put(), nullptr, &length, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, &status),
                  S_OK);
        EXPECT_EQ(name.ToUtf8(), "");
        EXPECT_EQ(length, 0);

        kt::window::DebugCapture debug;
        ASSERT_EQ(scanner->OpenScanFile(path.Get(), &status), S_OK);
        EXPECT_EQ(status, expected);
        EXPECT_TRUE(Logged(debug, f.message));
        ASSERT_EQ(scanner->StartScan(&status), S_OK);
        EXPECT_EQ(status, kNoFile);

        debug.Clear();
        ASSERT_EQ(grabber->OpenMedia(1, path.Get(), &status), S_OK);
        EXPECT_EQ(status, expected);
        EXPECT_TRUE(Logged(debug, f.message));
        ASSERT_EQ(grabber->SeekMedia(0, -1, -1, 0, &status), S_OK);
        EXPECT_EQ(status, kNoFile);
    }
}

}  // namespace
}  // namespace kt::components
