// The real-thread tier's main: a Qt application on this thread, the event loop on the Qt driver,
// and a private runtime folder for Qt.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <string>

#include "platform/window/eventloop.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Qt wants a runtime folder of the user's own (mode 0700, as mkdtemp makes it).
    std::string runtime = (std::filesystem::temp_directory_path() / "kt-realtime-XXXXXX").string();
    if (!mkdtemp(runtime.data())) return 1;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int status = 1;
    {
        QCoreApplication app(argc, argv);
        if (kt::window::StartEventLoop(kt::window::Driver::Qt)) status = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
    return status;
}
