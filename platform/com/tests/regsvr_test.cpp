/// The registration tool: what it registers, and a clear error with its own exit
/// status for each way of failing.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/com/combase.h"
#include "platform/com/tests/com_testing.h"
#include "platform/com/tests/server/testserver.h"

namespace {

using comtest::RunRegsvr;

using Regsvr = comtest::PrivateStoreTest;

// Runs the tool once per row and checks the exit status and a piece of the output. Status 1 is a
// registration that fails, 2 a wrong command line, 3 a library that does not load and 4 a missing
// entry point.
TEST_F(Regsvr, ExitsWithAStatusForEachFailure) {
    // This file exists but cannot be loaded, unlike libnothing.so, which is absent; both end in
    // status 3.
    const std::string garbage = dir_ + "/garbage.so";
    std::ofstream(garbage) << "not a shared library\n";
    const std::string server = comtest::TestServerPath(), bad = comtest::BadServerPath();
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    } cases[] = {
        {{server}, 0, "DllRegisterServer in "},
        {{"-u", server}, 0, "DllUnregisterServer in "},
        {{"--help"}, 0, "usage: kt-regsvr [-u] LIBRARY"},
        {{bad}, 1, "DllRegisterServer in " + bad + " failed: 0x80040201"},
        {{}, 2, "usage: kt-regsvr [-u] LIBRARY"},
        {{"-x", server}, 2, "unknown option -x"},
        {{server, bad}, 2, "one library at a time"},
        {{dir_ + "/libnothing.so"}, 3, "cannot load " + dir_ + "/libnothing.so"},
        {{garbage}, 3, "cannot load " + garbage},
        {{"-u", bad}, 4, "does not export DllUnregisterServer"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        auto run = RunRegsvr(c.args, dir_);
        EXPECT_EQ(run.exitCode, c.exitCode) << line << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << line << "\n" << run.output;
    }
}

TEST_F(Regsvr, RegistersIntoTheStoreItIsGiven) {
    ASSERT_EQ(RunRegsvr({comtest::TestServerPath()}, dir_).exitCode, 0);
    EXPECT_EQ(kt::com::InprocServerPath(CLSID_TestRecorder), comtest::TestServerPath());
    EXPECT_EQ(kt::com::InprocServerPath(CLSID_TestReplaceable), comtest::TestServerPath());

    // A relative name is the file in the current folder, registered by its full path.
    const std::string folder =
        comtest::TestServerPath().substr(0, comtest::TestServerPath().rfind('/'));
    // The extra 1 skips the slash: "/a/b.so" splits into "/a" and "b.so".
    const std::string file = comtest::TestServerPath().substr(folder.size() + 1);
    std::string cwd(4096, '\0');
    // The working folder belongs to the whole process, so it is put back right after the run,
    // before the run is judged. The buffer keeps its 4096 characters; c_str() makes the path end
    // at the first zero.
    ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    auto run = RunRegsvr({"-u", file}, dir_);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // An empty path means that the class is not registered: the bare file name removed what the
    // full path had registered.
    EXPECT_EQ(kt::com::InprocServerPath(CLSID_TestRecorder), "");
}

}  // namespace
