/// The scene search of kinetape-cli: file checks with the media inspector, scans with the scene
/// scanner, the scene records and their log text.
#include "tools/cli/engine/scene_search.h"

#include <cstdio>

#include "components/mediainspector.h"
#include "components/scenescanner.h"
#include "formats/dv_file.h"
#include "platform/window/eventloop.h"
#include "platform/window/window.h"
#include "tools/cli/engine/class_store.h"
#include "tools/cli/values.h"

namespace kt::cli {

namespace {

using formats::Status;
using kt::catalogue::SceneRecord;
using kt::com::BStr;

/// How often the run reads the scan position (the scene search window's interval timer).
constexpr DWORD kPollMs = 100;
/// The end message counts once the position read before it is past this (or at the end of a
/// shorter file).
constexpr LONG kEndAfterMs = 500;
/// A scan whose position stands still this long has stalled.
constexpr ULONGLONG kStallMs = 30'000;

}  // namespace

formats::Result<LONG> CheckDVFile(const std::string& path) {
    auto inspector = createObject<IMediaInspector>(CLSID_MediaInspector, "the media inspector");
    if (!inspector) return inspector.status();
    const BStr name = BStr::FromUtf8(path);
    LONG status = -1;
    if (FAILED((*inspector)->OpenMediaFile(name.Get(), &status)))
        return Status::error(path + ": the media inspector failed");
    BStr format;
    LONG lengthMs = 0;
    LONG infoStatus = -1;
    if (FAILED((*inspector)
                   ->GetMediaInfo(format.Put(), nullptr, &lengthMs, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, &infoStatus)))
        return Status::error(path + ": the media inspector failed");
    const std::string formatName = format.ToUtf8();
    if (status == component_status::kOk && formatName == "DV") return lengthMs;
    // The inspector says no; the DV file opener, which it reads files with, says why.
    if (auto refused = formats::DvFile::open(path); !refused) return refused.status();
    return Status::error(path + " is not a DV file" +
                         (formatName.empty() ? std::string() : " (" + formatName + ")"));
}

std::optional<std::vector<LONG>> CheckFiles(const std::vector<std::string>& files,
                                            const std::function<void(const std::string&)>& report) {
    std::vector<LONG> lengths;
    bool all = true;
    for (const std::string& path : files) {
        auto length = CheckDVFile(path);
        if (!length) {
            report(length.status().message());
            all = false;
            continue;
        }
        lengths.push_back(*length);
    }
    if (!all) return std::nullopt;
    return lengths;
}

formats::Result<ScanEnd> ScanFile(CommandLoop& loop, const std::string& path, LONG lengthMs,
                                  LONG gapSeconds,
                                  const std::function<void(const SceneRecord&)>& onScene) {
    using namespace kt::catalogue;
    lastSceneStart = 0;
    ResetSceneList();
    auto created = createObject<ISceneScanner>(CLSID_SceneScanner, "the scene scanner");
    if (!created) return created.status();
    ComPtr<ISceneScanner> scanner = *created;
    LONG status = -1;
    const BStr name = BStr::FromUtf8(path);
    if (FAILED(scanner->OpenScanFile(name.Get(), &status)) || status != component_status::kOk)
        return Status::error("the scene scanner cannot read " + path);

    LONG lastPolled = 0;
    bool finished = false;
    // A scene message: the scene the scanner reports now becomes the next record.
    kt::window::RelayWindow gap(
        [&](WPARAM, LPARAM position) {
            const auto p = static_cast<LONG>(position);
            LONG h = 0, m = 0, s = 0, f = 0, st = 0;
            SceneRecord scene;
            scanner->GetSceneTimecode(&h, &m, &s, &f, &st);
            scanner->GetSceneDate(&scene.year, &scene.month, &scene.day, &st);
            scanner->GetSceneTime(&scene.hour, &scene.minute, &scene.second, &st);
            // No recording date: no scene. A scene recorded at midnight is one.
            if (!kt::scenesearch::IsDatedScene(scene.year, scene.month)) return;
            scene.timecode = kt::scenesearch::TimecodeDigits(h, m, s, f);
            scene.text = SceneLogText(p, scene.timecode, scene);
            scene.mediaTime = p;
            const LONG n = sceneCount;
            if (n >= 1) sceneList[static_cast<std::size_t>(n - 1)].length = p - lastSceneStart;
            if (sceneList.size() <= static_cast<std::size_t>(n)) sceneList.resize(n + 1);
            sceneList[static_cast<std::size_t>(n)] = scene;
            lastSceneStart = p;
            sceneCount = n + 1;
            if (onScene) onScene(scene);
        },
        kSceneMessage);
    // The end message counts once the position has been read at the end.
    kt::window::RelayWindow end(
        [&](WPARAM, LPARAM) { finished = lastPolled > kEndAfterMs || lastPolled >= lengthMs; },
        kScanEndMessage);
    LONG endStatus = -1;
    scanner->SetEndNotify(static_cast<LONG>(end.hWnd()), LONG(kScanEndMessage), &endStatus);
    scanner->SetGapNotify(static_cast<LONG>(gap.hWnd()), LONG(kSceneMessage), gapSeconds, &status);
    if (endStatus != component_status::kOk || status != component_status::kOk)
        return Status::error("the scene scanner refuses a gap of " + std::to_string(gapSeconds) +
                             " s");
    if (FAILED(scanner->StartScan(&status)) || status != component_status::kOk)
        return Status::error("the scene scanner cannot start on " + path);

    LONG shown = -1;
    ULONGLONG movedAt = loop.now();
    bool stalled = false;
    const auto poll = [&] {
        kt::window::ProcessPendingEvents();
        LONG position = 0, st = 0;
        scanner->GetScanPosition(&position, &st);
        lastPolled = position;
        if (position != shown) {
            shown = position;
            movedAt = loop.now();
        }
        stalled = !finished && loop.now() - movedAt >= kStallMs;
        return finished || stalled;
    };
    const bool stopped =
        loop.run(poll, ~ULONGLONG{0}, kPollMs) == CommandLoop::Outcome::Interrupted;

    // FinishFile: scene messages still queued arrive before the last scene's length is set,
    // so that it runs to the end of the file.
    scanner->SetEndNotify(0, 0, &status);
    scanner->StopScan(&status);
    kt::window::ProcessPendingEvents();
    if (sceneCount > 0)
        sceneList[static_cast<std::size_t>(sceneCount - 1)].length = lengthMs - lastSceneStart;
    scanner.Reset();
    if (stalled)
        return Status::error("the scan of " + path + " stalled at " + MsToTimecode(lastPolled));
    return stopped ? ScanEnd::Stopped : ScanEnd::EndOfFile;
}

std::string readScanOptions(const ParsedArgs& args, ScanOptions& options) {
    std::string error;
    const auto gap = integerOption(args, "gap", 1, 86400, 5, error);
    if (!gap) return error;
    options.gapSeconds = static_cast<LONG>(*gap);
    options.clock = args.has("real-time") ? Clock::Real : Clock::Simulated;
    options.files = args.positional();
    return {};
}

}  // namespace kt::cli
