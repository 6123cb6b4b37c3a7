/// kinetape-cli catalogue: the thumbnail catalogue of DV files, made as the scene search makes
/// it: a scan for scenes, then the catalogue production with the frame grabber.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/catalogue/catalogue_host.h"
#include "app/catalogue/movie_html.h"
#include "app/catalogue/settings.h"
#include "components/framegrabber.h"
#include "components/mediainspector.h"
#include "components/scenescanner.h"
#include "platform/window/eventloop.h"
#include "tools/cli/commands.h"
#include "tools/cli/engine/class_store.h"
#include "tools/cli/engine/scene_search.h"
#include "tools/cli/json.h"
#include "tools/cli/values.h"

namespace kt::cli {

namespace {

namespace cat = kt::catalogue;

// Makes a thumbnail catalogue for each DV file named on the command line. readRequest turns the
// options into a Request before anything is started, then run checks all the files, scans them one
// by one and hands each to cat::MovieHTML. The steps share state through kt::catalogue: run sets
// the snapshot globals once before its loop, and the scene list is read after each production for
// the JSON totals. CliCatalogueHost is what the production calls back into; the messages it counts
// decide, with the returned page, whether a file counts as failed.
constexpr OptionDef kOptions[] = {
    {"page-set", true}, {"max", true}, {"min", true}, {"width", true},
    {"height", true},   {"gap", true}, {"real-time"}, {"json"},
};

constexpr std::string_view kSummary =
    "make the thumbnail catalogue of DV files (scan, thumbnails, index, pages)";

constexpr std::string_view kHelpHead = R"(usage: kinetape-cli catalogue [options] FILE...
Makes the thumbnail catalogue of each DV file, as the scene search window does: the file
is scanned for scenes (see kinetape-cli scan), then the frame grabber writes JPEG
thumbnails of every scene into FOLDER/_images, the index FOLDER/_video.xml is written and
then the pages of the page set, where FOLDER is the file's path without its extension
(trip.avi gives trip, tape.dv tape; an extension with capitals stays after an underscore:
trip.AVI gives trip_AVI). Prints the main page, FOLDER.htm, one line per file. Every file
is checked first; none is scanned when one cannot be. An existing catalogue of the file
is replaced: thumbnails and pages it no longer holds are removed, nothing else.

Options:
  --page-set 0|1|2
                 0 the built-in page (the default), 1 a page by the stylesheet
                 "sample_static.xsl", 2 pages with playback by the stylesheets
                 "sample.xsl", "sample_video.xsl" and "sample_asx.xsl"
  --max N        thumbnails per scene, or for the longest scene when --min differs, 1 to
                 101 (default 10)
  --min N        thumbnails for the shortest scene, 0 to --max (default 10, or --max
                 when only that is given); the others get a count in proportion
  --width W, --height H
                 thumbnail size in pixels, 1 to 4096 (default 90 x 60)
)";

constexpr std::string_view kHelpTail =
    R"(  --json         print JSON instead: {"files": [{"file", "page", "scenes",
                 "thumbnails"}]}

Progress goes to standard error when it is a terminal; the production's messages go
there always.

Exit status: 0 every catalogue made; 1 a file cannot be scanned, a catalogue failed or
reported a problem, or the run was interrupted; 2 wrong usage.
)";

// The shared scan options go between this command's own options and --json, so the head stops in
// the middle of the option list. kCatalogueCommand is initialised from this string and has to stay
// below it, as such objects are initialised from top to bottom.
const std::string kHelp =
    std::string(kHelpHead) + std::string(kScanOptionsHelp) + std::string(kHelpTail);

/// The window side of a production, on the command line: the page set from the options,
/// progress on standard error when it is a terminal, messages as error lines.
class CliCatalogueHost final : public cat::CatalogueHost {
public:
    // Descriptor 2 is standard error, where the progress goes, so redirecting standard output
    // alone does not turn progress off. It is tested once, here.
    CliCatalogueHost(int pageSet, Io& io) : pageSet_(pageSet), io_(io), progress_(::isatty(2)) {}

    void startFile(const std::string& path) {
        // Called before each production: the path prefixes the progress and the messages, and the
        // count restarts so that problems() speaks of this file only.
        path_ = path;
        problems_ = 0;
    }
    /// Messages shown since startFile.
    int problems() const { return problems_; }
    void endProgress() {
        // Goes back to the first column and erases to the end of the line. Without a terminal
        // nothing is written, which keeps escape sequences out of a redirected log.
        if (progress_) std::cerr << "\r\x1b[K" << std::flush;
    }

    int ThumbnailPageSet() override { return pageSet_; }
    void SetBusyProgress(const std::string& text) override {
        // There is no newline: each text erases and overwrites the one before, so the progress
        // stays on one line until endProgress clears it.
        if (progress_) std::cerr << "\r\x1b[K" << path_ << ": " << text << std::flush;
    }
    // The qualified name is needed: the bare one would find this override and recurse without end.
    void ProcessPendingEvents() override { kt::window::ProcessPendingEvents(); }
    // The icon is ignored, so a message of whatever kind counts as a problem and makes the exit
    // status a failure.
    void ShowMessage(const std::string& text, cat::MessageIcon) override {
        // The progress line goes first, or the error text would be appended to it.
        endProgress();
        ++problems_;
        (void)io_.fail(path_ + ": " + text);
    }

private:
    int pageSet_;
    Io& io_;
    bool progress_;
    std::string path_;
    int problems_ = 0;
};

struct Request {
    ScanOptions scan;
    int pageSet = 0;
    LONG maximum = cat::kDefaultNumSnapshots, minimum = cat::kDefaultNumSnapshots;
    LONG width = cat::kDefaultSnapshotWidth, height = cat::kDefaultSnapshotHeight;
};

// Returns the text of a usage error, or an empty string when the request is good. The catalogue
// fields of r are assigned only after every check has passed; r.scan is filled first and may be
// set even when a later option is refused.
std::string readRequest(const ParsedArgs& args, Request& r) {
    if (std::string error = readScanOptions(args, r.scan); !error.empty()) return error;
    std::string error;
    const auto pageSet = integerOption(args, "page-set", 0, 2, 0, error);
    if (!pageSet) return error;
    // A scene record holds at most kMaxThumbnails times.
    const auto maximum =
        integerOption(args, "max", 1, cat::kMaxThumbnails, cat::kDefaultNumSnapshots, error);
    if (!maximum) return error;
    // The fallback follows --max when that is given: "--max 5" alone makes the minimum 5 as well,
    // where the plain default of 10 would fail the comparison below. The reverse does not hold:
    // "--min 20" alone meets a maximum of 10 and is refused.
    const auto minimum =
        integerOption(args, "min", 0, cat::kMaxThumbnails,
                      args.has("max") ? *maximum : cat::kDefaultNumSnapshots, error);
    if (!minimum) return error;
    if (*minimum > *maximum)
        return "--min " + std::to_string(*minimum) + " is above --max " + std::to_string(*maximum);
    const auto width = integerOption(args, "width", 1, 4096, cat::kDefaultSnapshotWidth, error);
    if (!width) return error;
    const auto height = integerOption(args, "height", 1, 4096, cat::kDefaultSnapshotHeight, error);
    if (!height) return error;
    // The ranges checked above are small, so these narrowing casts lose nothing.
    r.pageSet = static_cast<int>(*pageSet);
    r.maximum = static_cast<LONG>(*maximum);
    r.minimum = static_cast<LONG>(*minimum);
    r.width = static_cast<LONG>(*width);
    r.height = static_cast<LONG>(*height);
    return {};
}

int run(const ParsedArgs& args, Io& io) {
    Request r;
    if (std::string error = readRequest(args, r); !error.empty()) return io.usage(error);
    const bool json = args.has("json");
    // The scan command names the first two classes; the frame grabber joins them here because this
    // command creates one as well.
    const CLSID classes[] = {CLSID_MediaInspector, CLSID_SceneScanner, CLSID_FrameGrabber};
    chooseClassStore(classes);
    auto loop = CommandLoop::start(r.scan.clock);
    if (!loop) return io.fail(loop.status().message());
    // COM has to be initialised on this thread before the objects below are created.
    CoInitialize(nullptr);
    // Gives one length per file in the order of r.scan.files, which is why the loop can use the
    // same index for both. The callback drops the code fail returns, since the next statement
    // returns the failure itself.
    const auto lengths =
        CheckFiles(r.scan.files, [&](const std::string& why) { (void)io.fail(why); });
    if (!lengths) return kExitFailure;
    // One grabber serves the whole run, opened anew for each file.
    auto grabber = createObject<IFrameGrabber>(CLSID_FrameGrabber, "the frame grabber");
    if (!grabber) return io.fail(grabber.status().message());
    // MovieHTML takes the size as arguments but not the two counts, which this command passes on
    // through these globals alone. They have to be set before the loop.
    cat::maxNumSnapshots = r.maximum;
    cat::minNumSnapshots = r.minimum;
    cat::snapshotWidth = r.width;
    cat::snapshotHeight = r.height;

    InterruptToStop interrupts;
    CliCatalogueHost host(r.pageSet, io);
    JsonWriter j(io.out);
    // The array opened here is closed after the loop, which is left by break and not by return, so
    // a run that fails halfway still prints complete JSON.
    if (json) j.beginObject().key("files").beginArray();
    int status = kExitOk;
    for (std::size_t i = 0; i < r.scan.files.size(); ++i) {
        const std::string& path = r.scan.files[i];
        const LONG length = (*lengths)[i];
        // The scene callback is empty because nothing is printed per scene; the production works
        // from the scene list that the scan leaves behind.
        const auto ended = ScanFile(**loop, path, length, r.scan.gapSeconds, {});
        // A failed scan ends the run with no entry for this file, and the files after it are not
        // tried.
        if (!ended) {
            status = io.fail(ended.status().message());
            break;
        }
        // The catalogue of the scenes found, also when the run was stopped in this file.
        host.startFile(path);
        const std::string page =
            cat::MovieHTML(host, grabber->Get(), path, cat::snapshotWidth, cat::snapshotHeight,
                           /*brightness=*/30, /*deinterlace=*/0, /*quality=*/60, length);
        host.endProgress();
        // A failed production does not end the loop, and status is not set back to kExitOk, so one
        // bad file among several still gives exit status 1.
        if (page.empty() || host.problems()) status = kExitFailure;
        if (json) {
            // Adds up the current file's scenes, before the next scan: three scenes with 10, 4 and
            // 0 thumbnails give 14.
            LONG thumbnails = 0;
            for (LONG s = 0; s < cat::sceneCount; ++s)
                thumbnails += cat::sceneList[static_cast<std::size_t>(s)].thumbCount;
            j.beginObject();
            j.key("file").value(path);
            j.key("page");
            page.empty() ? j.null() : j.value(page);
            j.key("scenes").value(static_cast<std::int64_t>(cat::sceneCount));
            j.key("thumbnails").value(static_cast<std::int64_t>(thumbnails));
            j.endObject();
        } else if (!page.empty()) {
            io.out << page << '\n';
        }
        // Tested last, so that the catalogue of a stopped scan is still produced and printed
        // before the remaining files are dropped.
        if (*ended == ScanEnd::Stopped) {
            status = io.fail("stopped by an interrupt in " + path +
                             "; its catalogue holds the "
                             "scenes found until then");
            break;
        }
    }
    if (json) j.endArray().endObject();
    return status;
}

}  // namespace

// Takes one file or more; -1 stands for no upper limit.
const Command kCatalogueCommand = {"catalogue", kSummary, kHelp, kOptions, 1, -1, run};

}  // namespace kt::cli
