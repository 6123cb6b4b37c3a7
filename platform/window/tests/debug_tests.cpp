/// Tests of the debug output sink: captures for tests, and standard error on request.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/window/debug.h"

namespace kt::window {
namespace {

// Five calls give four lines: the null pointer adds none, one trailing "\r\n" or "\n" is cut off,
// and blanks at both ends stay. Comparing the whole vector also fixes the order of the lines.
TEST(DebugOutput, EachCallIsOneLineAsWritten) {
    DebugCapture capture;
    OutputDebugStringA(" ATN Seek returns ERROR_TIMEOUT");
    OutputDebugStringA(" ATN Seek returns ERROR_REQUEST_ABORTED ");  // its trailing blank stays
    OutputDebugStringA("line end dropped\r\n");
    OutputDebugStringA(nullptr);
    OutputDebugStringA("撮影\n");
    const std::vector<std::string> expected = {" ATN Seek returns ERROR_TIMEOUT",
                                               " ATN Seek returns ERROR_REQUEST_ABORTED ",
                                               "line end dropped", "撮影"};
    EXPECT_EQ(capture.Lines(), expected);
    capture.Clear();
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(DebugOutput, CapturesSeeWhatIsWrittenDuringTheirLifetimeFromAnyThread) {
    DebugCapture outer;
    OutputDebugStringA("before");
    {
        DebugCapture inner;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < 100; ++i) OutputDebugStringA("from a thread");
            });
        // The threads are joined before the count, so all 4 * 100 lines are in. The outer capture
        // records them as well, which gives 402 with "before" and "after".
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(inner.Lines().size(), 400u);
    }
    OutputDebugStringA("after");
    const auto lines = outer.Lines();
    ASSERT_EQ(lines.size(), 402u);
    EXPECT_EQ(lines.front(), "before");
    EXPECT_EQ(lines.back(), "after");
}

TEST(DebugOutput, RegistryReportsArriveAsDebugOutput) {
    const auto dir = std::filesystem::path(KT_BINARY_DIR) / "window-tests-registry";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // registry reads it.
    std::ofstream(dir / "HKEY_CURRENT_USER.txt") << "[unclosed\n";
    RegistryResetForTests(dir.c_str());

    // The capture starts after the reset, so the one line expected below must come from opening
    // the key.
    DebugCapture capture;
    ::testing::internal::CaptureStderr();  // the store also writes its report there
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &key);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Cleaning up comes before the assertions because a failed ASSERT leaves the test at once.
    RegistryResetForTests(nullptr);
    std::filesystem::remove_all(dir);

    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_NE(capture.Lines()[0].find("damaged"), std::string::npos) << capture.Lines()[0];
    EXPECT_NE(err.find(capture.Lines()[0]), std::string::npos) << "the same report";
}

TEST(DebugOutputDeathTest, GoesToStandardErrorWhenAsked) {
    // A fresh process, so that the sink reads the variable as it starts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, so the variable does not reach the other tests. _Exit
    // need not flush streams, hence the fflush before it.
    EXPECT_EXIT(
        {
            setenv("KT_DEBUG_STDERR", "1", 1);
            OutputDebugStringA(" ATN Seek returns ERROR_NOT_SUPPORTED");
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "ATN Seek returns ERROR_NOT_SUPPORTED");
}

}  // namespace
}  // namespace kt::window
