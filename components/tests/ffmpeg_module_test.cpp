/// Tests of loading the FFmpeg module: the module of the build, and the folders where it
/// cannot be loaded, which give one line of error and no table.
#include "components/ffmpeg_module.h"

#include <gmock/gmock.h>
#include <jpeglib.h>

#include <cstring>

#include "components/tests/components_test_support.h"
#include "platform/com/loader.h"

namespace kt::components {
namespace {

using FfmpegModuleTest = testing::ComponentTest;

TEST_F(FfmpegModuleTest, TheBuiltModuleProbesContainers) {
    const FfmpegModule module = LoadFfmpegModule(KT_FFMPEG_MODULE_DIR);
    ASSERT_NE(module.entries, nullptr) << module.error;
    EXPECT_EQ(module.entries->version, formats::kFfmpegModuleVersion);
    // A minimal AVI head: the RIFF tag, a little-endian size of 65536 (bytes 0, 0, 1, 0), the AVI
    // form type and the start of a LIST chunk. The resize fills the rest of the 4096 bytes with
    // zeros.
    testing::Bytes avi = {'R', 'I', 'F', 'F', 0, 0, 1, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T'};
    avi.resize(4096);
    // Scrambled from the index rather than drawn at random, so each run probes the same bytes:
    // index 0 gives 0, index 1 gives 187.
    testing::Bytes garbage(4096);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    // A capacity of 3 is one short of "avi" with its terminating null, so the head that is known
    // with 64 bytes must be refused here.
    const struct {
        const char* what;
        const testing::Bytes& head;
        std::size_t capacity;
        const char* name;  // null: no container
    } cases[] = {
        {"avi", avi, 64, "avi"},
        {"avi, no room for the name", avi, 3, nullptr},
        {"garbage", garbage, 64, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char name[64];
        // Filling the buffer first lets the string comparison prove that the probe writes a
        // terminator even when it answers false.
        std::memset(name, 'x', sizeof name);
        const bool known =
            module.entries->probeContainer(c.head.data(), c.head.size(), name, c.capacity);
        EXPECT_EQ(known, c.name != nullptr);
        EXPECT_STREQ(name, c.name ? c.name : "");
    }
    char name[8] = "x";
    EXPECT_FALSE(module.entries->probeContainer(avi.data(), 0, name, sizeof name));
    EXPECT_STREQ(name, "");
}

TEST_F(FfmpegModuleTest, AFolderWithoutTheModuleGivesOneLineAndNoTable) {
    std::filesystem::create_directory(Scratch("missing"));
    std::filesystem::create_directory(Scratch("text"));
    testing::WriteFile(Scratch("text") + "/" + formats::kFfmpegModuleFile,
                       testing::Bytes(1000, 'a'));
    // A library that is not the module: a copy of libjpeg, which has no entry table.
    std::filesystem::create_directory(Scratch("other"));
    const std::string jpeg = kt::com::ModulePathOf(reinterpret_cast<const void*>(&jpeg_std_error));
    ASSERT_FALSE(jpeg.empty());
    // Under the module's file name this copy loads as a library, so the failure comes from the
    // check of what it holds; the text file fails earlier, in the load itself.
    std::filesystem::copy_file(jpeg, Scratch("other") + "/" + formats::kFfmpegModuleFile);
    const struct {
        const char* folder;
        const char* says;
    } cases[] = {
        {"missing", "cannot load the FFmpeg module"},
        {"text", "cannot load the FFmpeg module"},
        {"other", "is not the FFmpeg module"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const FfmpegModule module = LoadFfmpegModule(Scratch(c.folder));
        EXPECT_EQ(module.entries, nullptr);
        EXPECT_THAT(module.error, ::testing::HasSubstr(c.says));
        EXPECT_EQ(module.error.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace kt::components
