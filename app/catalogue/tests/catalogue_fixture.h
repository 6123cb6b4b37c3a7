/// Test fixture of the catalogue tests: a temporary folder, a scripted window and a fake grabber.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/catalogue/catalogue_host.h"
#include "app/catalogue/scene_list.h"
#include "app/catalogue/settings.h"
#include "components/framegrabber.h"
#include "platform/com/object.h"

namespace kt::catalogue::testing {

namespace fs = std::filesystem;

/// The window side of a production, recording what it was asked to show.
class FakeHost : public CatalogueHost {
public:
    int pageSet = 0;
    std::vector<std::string> progress;
    std::vector<std::pair<std::string, MessageIcon>> messages;
    int pendingEventRuns = 0;
    std::function<void()> onPendingEvents;  // re-entrant work run in a pause

    int ThumbnailPageSet() override { return pageSet; }
    void SetBusyProgress(const std::string& text) override { progress.push_back(text); }
    void ProcessPendingEvents() override {
        ++pendingEventRuns;
        if (onPendingEvents) onPendingEvents();
    }
    void ShowMessage(const std::string& text, MessageIcon icon) override {
        messages.emplace_back(text, icon);
    }
};

/// A frame grabber that records its calls and writes a small file for each grab
/// completed by a SeekMedia, with statuses and failures scripted by the test.
class FakeGrabber final : public kt::com::ComObject<FakeGrabber, IFrameGrabber> {
public:
    struct Call {
        std::string method;
        std::string path;                  // OpenMedia's or GrabToFile's path
        std::vector<LONG> args;            // the numbers, in order
        std::vector<std::string> strings;  // GrabToFile's two other strings
    };
    std::vector<Call> calls;
    LONG openStatus = 0;
    int seeksBeforeEnd = -1;  // SeekMedia status turns 1 after this many (-1: never)
    int failAtCall = -1;      // this call (0-based) returns E_FAIL
    std::string pendingJpeg;

    STDMETHOD(OpenMedia)(LONG mode, BSTR path, LONG* status) override {
        calls.push_back({"OpenMedia", kt::com::BstrToUtf8(path), {mode}, {}});
        if (Failing()) return E_FAIL;
        *status = openStatus;
        return S_OK;
    }
    STDMETHOD(GrabToFile)
    (BSTR jpegPath, BSTR reserved1, BSTR reserved2, LONG width, LONG height, LONG brightness,
     LONG deinterlace, LONG quality, LONG* status) override {
        calls.push_back({"GrabToFile",
                         kt::com::BstrToUtf8(jpegPath),
                         {width, height, brightness, deinterlace, quality},
                         {kt::com::BstrToUtf8(reserved1), kt::com::BstrToUtf8(reserved2)}});
        if (Failing()) return E_FAIL;
        pendingJpeg = kt::com::BstrToUtf8(jpegPath);
        *status = 0;
        return S_OK;
    }
    STDMETHOD(SeekMedia)
    (LONG mediaTime, LONG reserved1, LONG reserved2, LONG reserved3, LONG* status) override {
        calls.push_back({"SeekMedia", {}, {mediaTime, reserved1, reserved2, reserved3}, {}});
        if (Failing()) return E_FAIL;
        if (!pendingJpeg.empty()) std::ofstream(pendingJpeg) << "jpeg";
        pendingJpeg.clear();
        ++seeks_;
        *status = seeksBeforeEnd >= 0 && seeks_ > seeksBeforeEnd ? 1 : 0;
        return S_OK;
    }

    int Count(const std::string& method) const {
        int n = 0;
        for (const Call& c : calls) n += c.method == method;
        return n;
    }

private:
    bool Failing() const { return int(calls.size()) - 1 == failAtCall; }
    int seeks_ = 0;
};

/// A fresh folder per test, the shared state put back to its defaults.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kt-catalogue-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ResetSceneList();
        lastSceneStart = 0;
        maxNumSnapshots = minNumSnapshots = kDefaultNumSnapshots;
        snapshotWidth = kDefaultSnapshotWidth;
        snapshotHeight = kDefaultSnapshotHeight;
        for (const StylesheetSetting& s : kStylesheetSettings) SetStylesheetSetting(s, "");
        siteBaseUrl = kDefaultSiteBaseUrl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
        ResetSceneList();
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string Data(const std::string& name) {
        return Read(std::string(KT_SOURCE_DIR) + "/app/catalogue/tests/data/" + name);
    }
    /// A stylesheet setting's value that reaches a file of this test's folder.
    std::string StylesheetName(const std::string& file) const {
        return fs::relative(dir_ / file, XslFolder()).string();
    }

    /// Appends a scene as the detectors record it.
    static SceneRecord& AddScene(LONG mediaTime, LONG length, const std::string& timecode,
                                 std::array<LONG, 6> when) {
        if (sceneList.size() <= std::size_t(sceneCount)) sceneList.resize(sceneCount + 1);
        SceneRecord& s = sceneList[std::size_t(sceneCount++)];
        s.mediaTime = mediaTime;
        s.length = length;
        s.timecode = timecode;
        s.year = when[0];
        s.month = when[1];
        s.day = when[2];
        s.hour = when[3];
        s.minute = when[4];
        s.second = when[5];
        return s;
    }
    /// Two scenes of a small capture, with planned thumbnails.
    static void TwoScenes() {
        SceneRecord& a = AddScene(0, 60000, "01234515", {5, 3, 12, 10, 15, 30});
        a.thumbCount = 3;
        a.thumbTimes[0] = 0;
        a.thumbTimes[1] = 20000;
        a.thumbTimes[2] = 40000;
        SceneRecord& b = AddScene(60000, 30000, "01244515", {5, 3, 12, 11, 2, 7});
        b.thumbCount = 1;
        b.thumbTimes[0] = 60000;
    }

    fs::path dir_;
};

}  // namespace kt::catalogue::testing
