/// Renders the catalogue pages in headless Chromium: thumbnails load, links resolve, text decodes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/catalogue/index_xml.h"
#include "app/catalogue/pages.h"
#include "app/catalogue/paths.h"
#include "app/catalogue/tests/catalogue_fixture.h"

extern char** environ;

namespace kt::catalogue::testing {
namespace {

using namespace std::chrono_literals;

/// The full path of an executable found on PATH, or "".
std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        std::error_code ec;
        if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate, ec))
            return candidate;
        start = end + 1;
    }
    return "";
}

/// How a child program ended.
struct RunResult {
    bool timedOut = false;
    int status = -1;  ///< the exit status; -1 when it did not exit normally
    std::string out;  ///< its standard output
    std::string err;  ///< its standard error, for failure messages
};

/// The last lines of a program's error output, for a failure message.
std::string Tail(const std::string& text, std::size_t lines = 15) {
    std::size_t at = text.size();
    for (std::size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

/// Percent-encodes everything of text but unreserved URL characters (and "/" when
/// keepSlash), as UTF-8 bytes.
std::string EncodeUrl(std::string_view text, bool keepSlash) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
            (keepSlash && byte == '/')) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

/// What the check page found in one frame.
struct PageReport {
    struct Image {
        bool loaded = false;
        std::string size;  ///< "90x60"
        std::string path;
    };
    std::string charset, title, text, error;
    std::vector<Image> images;
    std::set<std::string> fileLinks;
};

/// The text of an HTML text node as --dump-dom serialises it.
std::string UnescapeText(std::string_view html) {
    static const std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\u00A0"}};
    std::string out;
    for (std::size_t i = 0; i < html.size();) {
        bool replaced = false;
        for (const auto& [entity, text] : kEntities) {
            if (html.substr(i, entity.size()) == entity) {
                out += text;
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += html[i++];
    }
    return out;
}

/// The reports of the check page's dumped DOM, by page.
std::map<std::string, PageReport> ParseReports(const std::string& dom) {
    std::map<std::string, PageReport> reports;
    const std::string open = "<pre class=\"report\">";
    for (std::size_t at = dom.find(open); at != std::string::npos; at = dom.find(open, at)) {
        at += open.size();
        std::size_t end = dom.find("</pre>", at);
        if (end == std::string::npos) break;
        std::istringstream lines(UnescapeText(dom.substr(at, end - at)));
        PageReport* report = nullptr;
        for (std::string line; std::getline(lines, line);) {
            std::size_t space = line.find(' ');
            const std::string key = line.substr(0, space);
            const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "page") {
                report = &reports[value];
            } else if (!report) {
                break;
            } else if (key == "charset") {
                report->charset = value;
            } else if (key == "title") {
                report->title = value;
            } else if (key == "text") {
                report->text = value;
            } else if (key == "error") {
                report->error = value;
            } else if (key == "img") {
                std::istringstream fields(value);
                std::string state, size;
                fields >> state >> size;
                std::string path;
                std::getline(fields >> std::ws, path);
                report->images.push_back({state == "loaded", size, path});
            } else if (key == "link" && value.rfind("file ", 0) == 0) {
                report->fileLinks.insert(value.substr(5));
            }
        }
    }
    return reports;
}

/// The catalogues of one video name, one per page set, with real thumbnails,
/// rendered by Chromium.
class RenderTest : public CatalogueTest {
protected:
    /// A name that needs URL encoding (" ", "#"), Japanese, and a character
    /// Shift_JIS lacks ("é", written as a character reference).
    static constexpr const char* kVideoName = "旅行 #1 夏 café.avi";
    static constexpr const char* kFolder = "旅行 #1 夏 café";
    static constexpr int kThumbWidth = 90, kThumbHeight = 60;

    void SetUp() override {
        CatalogueTest::SetUp();
        chromium_ = FindOnPath("chromium");
        if (chromium_.empty()) GTEST_SKIP() << "chromium is not on PATH";
        const std::string ffmpeg = FindOnPath("ffmpeg");
        if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not on PATH (it makes the thumbnails)";

        // Chromium keeps its profile and anything it would put in the home
        // folder inside this test's folder.
        home_ = dir_ / "home";
        fs::create_directories(home_);
        for (char** e = environ; *e; ++e) {
            std::string_view var(*e);
            if (var.starts_with("HOME=") || var.starts_with("XDG_CONFIG_HOME=") ||
                var.starts_with("XDG_CACHE_HOME="))
                continue;
            env_.emplace_back(var);
        }
        env_.push_back("HOME=" + home_.string());
        env_.push_back("XDG_CONFIG_HOME=" + (home_ / ".config").string());
        env_.push_back("XDG_CACHE_HOME=" + (home_ / ".cache").string());

        SceneRecord& a = AddScene(0, 60000, "01234515", {5, 3, 12, 10, 15, 30});
        a.thumbCount = 3;
        a.thumbTimes = {0, 20000, 40000};
        SceneRecord& b = AddScene(60000, 30000, "01244515", {5, 3, 12, 11, 2, 7});
        b.thumbCount = 2;
        b.thumbTimes = {60000, 75000};
        SceneRecord& c = AddScene(90000, 30000, "02000000", {5, 3, 13, 9, 0, 0});
        c.thumbCount = 2;
        c.thumbTimes = {90000, 105000};
        for (LONG i = 0; i < sceneCount; ++i) {
            const SceneRecord& s = sceneList[std::size_t(i)];
            for (LONG j = 0; j < s.thumbCount; ++j) times_.push_back(s.thumbTimes[std::size_t(j)]);
        }

        // One test picture per thumbnail, each a different frame of the pattern.
        fs::create_directories(dir_ / "frames");
        RunResult made = Run({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                              "testsrc=size=" + std::to_string(kThumbWidth) + "x" +
                                  std::to_string(kThumbHeight) + ":rate=1",
                              "-frames:v", std::to_string(times_.size()), "-q:v", "4",
                              (dir_ / "frames" / "%d.jpg").string()},
                             env_, dir_, 60s);
        ASSERT_EQ(made.status, 0) << Tail(made.err);

        for (int pageSet : {0, 1, 2}) {
            const std::string video = Path("set" + std::to_string(pageSet) + "/" + kVideoName);
            const std::string base = *CatalogueBasePath(video);
            CreateFolderTree(base + "/_images");
            std::ofstream(video, std::ios::binary) << "RIFF";  // the links' target
            for (std::size_t i = 0; i < times_.size(); ++i)
                fs::copy_file(dir_ / "frames" / (std::to_string(i + 1) + ".jpg"),
                              base + "/_images/" + std::to_string(times_[i]) + ".jpg");
            ASSERT_TRUE(WriteIndexXML(base + "/_video.xml", video).ok());
            FakeHost host;
            host.pageSet = pageSet;
            WritePageSet(pageSet, base, host, kVideoName);
            ASSERT_TRUE(host.messages.empty())
                << "page set " << pageSet << ": " << host.messages[0].first;
        }
    }

    /// Runs the program argv[0] with that argument vector (no shell), the environment
    /// given, standard input empty and the output into files in scratch. It runs in a
    /// process group of its own; the whole group is killed once the program has ended
    /// (helpers it left) or when it takes longer than the time allowed.
    static RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const fs::path& scratch, std::chrono::seconds allowed) {
        RunResult result;
        const std::string outPath = (scratch / "stdout.txt").string();
        const std::string errPath = (scratch / "stderr.txt").string();

        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        int spawned = posix_spawn(&pid, args[0], &files, &attr, args.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0) {
            result.err = "cannot start " + argv[0] + ": " + std::strerror(spawned);
            return result;
        }

        // The watchdog kills the group if the program overruns. The program is only
        // reaped after the watchdog has finished, so the group id is still ours when
        // it is signalled.
        std::mutex mutex;
        std::condition_variable ended;
        bool exited = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!ended.wait_for(lock, allowed, [&] { return exited; })) {
                result.timedOut = true;
                ::kill(-pid, SIGKILL);
            }
        });
        siginfo_t info{};
        while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        {
            std::lock_guard lock(mutex);
            exited = true;
        }
        ended.notify_one();
        watchdog.join();
        ::kill(-pid, SIGKILL);  // helpers still running
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        result.out = Read(outPath);
        result.err += Read(errPath);
        return result;
    }

    /// Chromium with the options every run takes, then extra and the URL.
    RunResult Chromium(std::vector<std::string> extra, const std::string& url) {
        std::vector<std::string> argv = {
            chromium_,
            "--headless",
            "--disable-gpu",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-quic",
            "--disable-dev-shm-usage",  // containers have a small /dev/shm
            "--user-data-dir=" + (dir_ / "profile").string(),
        };
        if (::geteuid() == 0) argv.push_back("--no-sandbox");  // the sandbox refuses root
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(url);
        fs::remove_all(dir_ / "profile");  // a fresh profile for every run
        return Run(argv, env_, dir_, 60s);
    }

    static std::string FileUrl(const fs::path& path) {
        return "file://" + EncodeUrl(path.string(), true);
    }

    /// The thumbnail paths of the catalogue of a page set, in page order.
    std::vector<std::string> Thumbnails(int pageSet) const {
        std::vector<std::string> paths;
        for (LONG t : times_)
            paths.push_back(Path("set" + std::to_string(pageSet) + "/" + kFolder + "/_images/" +
                                 std::to_string(t) + ".jpg"));
        return paths;
    }

    std::string chromium_;
    fs::path home_;
    std::vector<std::string> env_;
    std::vector<LONG> times_;
};

TEST_F(RenderTest, PagesDecodeAsShiftJisWithEveryThumbnailAndLink) {
    const std::string folder = kFolder;
    const struct {
        int pageSet;
        std::string page;   // relative to the test folder
        std::string title;  // as the browser decodes it
        std::set<std::string> fileLinks;
    } kPages[] = {
        {0, "set0/" + folder + ".htm", "サムネール画像一覧", {}},
        {1, "set1/" + folder + ".htm", "サムネール画像一覧 - " + folder, {}},
        {2,
         "set2/" + folder + ".htm",
         "サムネール一覧 - " + folder,
         {Path("set2/" + folder + ".avi"), Path("set2/" + folder + "/_video.asx"),
          Path("set2/" + folder + "/_video.htm")}},
        {2,
         "set2/" + folder + "/_video.htm",
         "シーン一覧 - " + folder,
         {Path("set2/" + folder + ".avi"), Path("set2/" + folder + "/_video.asx"),
          Path("set2/" + folder + ".htm")}},
    };
    // Every page shows each scene's recording date, time and timecode.
    const char* kSceneTexts[] = {"05年03月12日", "10時15分30秒", "01:23:45:15",  "11時02分07秒",
                                 "01:24:45:15",  "05年03月13日", "09時00分00秒", "02:00:00:00"};

    fs::copy_file(fs::path(KT_SOURCE_DIR) / "app/catalogue/tests/render/check_pages.html",
                  dir_ / "check_pages.html");
    std::string query;
    for (const auto& p : kPages)
        query += (query.empty() ? "?" : "&") + ("page=" + EncodeUrl(p.page, false));
    RunResult run = Chromium({"--allow-file-access-from-files", "--dump-dom"},
                             FileUrl(dir_ / "check_pages.html") + query);
    ASSERT_FALSE(run.timedOut) << "chromium did not finish in time\n" << Tail(run.err);
    ASSERT_EQ(run.status, 0) << "chromium failed\n" << Tail(run.err);
    const std::map<std::string, PageReport> reports = ParseReports(run.out);

    for (const auto& p : kPages) {
        SCOPED_TRACE(p.page);
        auto found = reports.find(p.page);
        ASSERT_NE(found, reports.end()) << run.out;
        const PageReport& r = found->second;
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.charset, "Shift_JIS");
        EXPECT_EQ(r.title, p.title);
        for (const char* text : kSceneTexts) EXPECT_THAT(r.text, ::testing::HasSubstr(text));

        std::vector<std::string> paths;
        for (const PageReport::Image& image : r.images) {
            paths.push_back(image.path);
            EXPECT_TRUE(image.loaded) << image.path;
            EXPECT_EQ(image.size, std::to_string(kThumbWidth) + "x" + std::to_string(kThumbHeight))
                << image.path;
        }
        EXPECT_EQ(paths, Thumbnails(p.pageSet));

        EXPECT_EQ(r.fileLinks, p.fileLinks);
        for (const std::string& link : r.fileLinks) EXPECT_TRUE(fs::exists(link)) << link;
    }
}

TEST_F(RenderTest, PlaybackPageWrapsLongScenesInsideTheWindow) {
    // Three scenes of 20 thumbnails: the table must fit the window, its thumbnails wrapping in
    // their cell, rather than run past the right edge and squeeze the other columns.
    ResetSceneList();
    for (LONG i = 0; i < 3; ++i) {
        SceneRecord& scene = AddScene(i * 60000, 60000, "01234515", {5, 3, 12, 10, 15, 30 + i});
        scene.thumbCount = 20;
        for (LONG j = 0; j < 20; ++j) scene.thumbTimes[std::size_t(j)] = i * 60000 + j * 3000;
    }
    const std::string video = Path("wrap/long.avi");
    const std::string base = *CatalogueBasePath(video);
    CreateFolderTree(base + "/_images");
    for (LONG i = 0; i < sceneCount; ++i)
        for (LONG j = 0; j < 20; ++j)
            fs::copy_file(dir_ / "frames" / (std::to_string(j % times_.size() + 1) + ".jpg"),
                          base + "/_images/" +
                              std::to_string(sceneList[std::size_t(i)].thumbTimes[std::size_t(j)]) +
                              ".jpg");
    ASSERT_TRUE(WriteIndexXML(base + "/_video.xml", video).ok());
    FakeHost host;
    WritePageSet(2, base, host, "long.avi");
    ASSERT_TRUE(host.messages.empty()) << host.messages[0].first;

    const std::string ffmpeg = FindOnPath("ffmpeg");
    for (int width : {1024, 1280}) {
        SCOPED_TRACE(width);
        const int height = 1000;
        const fs::path shot = fs::path(KT_BINARY_DIR) / "test-artifacts" /
                              ("catalogue-playback-" + std::to_string(width) + ".png");
        fs::create_directories(shot.parent_path());
        fs::remove(shot);
        RunResult run = Chromium(
            {"--window-size=" + std::to_string(width) + "," + std::to_string(height),
             "--hide-scrollbars", "--force-device-scale-factor=1", "--screenshot=" + shot.string()},
            FileUrl(base + ".htm"));
        ASSERT_FALSE(run.timedOut) << "chromium did not finish in time\n" << Tail(run.err);
        ASSERT_EQ(run.status, 0) << "chromium failed\n" << Tail(run.err);

        // The screenshot as RGB pixels: the strip along the right edge shows only the page's
        // background, and the table fills much of the window.
        const fs::path raw = dir_ / "shot.rgb";
        RunResult decoded =
            Run({ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-i", shot.string(), "-f",
                 "rawvideo", "-pix_fmt", "rgb24", raw.string()},
                env_, dir_, 60s);
        ASSERT_EQ(decoded.status, 0) << Tail(decoded.err);
        const std::string rgb = Read(raw.string());
        ASSERT_EQ(rgb.size(), std::size_t(width) * height * 3) << shot;
        auto pixel = [&](int x, int y) {
            const std::size_t at = (std::size_t(y) * width + x) * 3;
            return std::array<int, 3>{static_cast<unsigned char>(rgb[at]),
                                      static_cast<unsigned char>(rgb[at + 1]),
                                      static_cast<unsigned char>(rgb[at + 2])};
        };
        const std::array<int, 3> background{0xdd, 0xdd, 0xee};
        int foreign = 0, drawn = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = width - 8; x < width; ++x) foreign += pixel(x, y) != background;
            for (int x = 0; x < width / 2; ++x) drawn += pixel(x, y) != background;
        }
        EXPECT_EQ(foreign, 0) << "the page runs past the right edge: " << shot;
        EXPECT_GT(drawn, width * height / 8) << "the page looks blank: " << shot;
    }
}

TEST_F(RenderTest, BuiltInPageScreenshotIsKept) {
    const fs::path shot = fs::path(KT_BINARY_DIR) / "test-artifacts" / "catalogue.png";
    fs::create_directories(shot.parent_path());
    fs::remove(shot);
    RunResult run = Chromium({"--window-size=1024,768", "--hide-scrollbars",
                              "--force-device-scale-factor=1", "--screenshot=" + shot.string()},
                             FileUrl(Path(std::string("set0/") + kFolder + ".htm")));
    ASSERT_FALSE(run.timedOut) << "chromium did not finish in time\n" << Tail(run.err);
    ASSERT_EQ(run.status, 0) << "chromium failed\n" << Tail(run.err);

    // A PNG of the window's size (IHDR width and height, big-endian), and more
    // than a blank page compresses to.
    const std::string png = Read(shot.string());
    ASSERT_GE(png.size(), 24u) << shot;
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    EXPECT_EQ(be32(16), 1024u);
    EXPECT_EQ(be32(20), 768u);
    EXPECT_GT(png.size(), 20000u) << "the screenshot looks blank: " << shot;
}

}  // namespace
}  // namespace kt::catalogue::testing
