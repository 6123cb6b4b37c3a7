/// The scene scanner: reads the pack blocks of each frame in the background, finds the scene
/// starts by the recorded date and time, and hands them to the window in order.
#include "components/scenescanner_class.h"

#include <algorithm>

#include "components/outputs.h"
#include "formats/dv_packs.h"
#include "platform/window/debug.h"

namespace kt::components {

using namespace component_status;

namespace {

// The scanner's own messages, posted to its hidden window; wParam is the file's generation.
constexpr UINT kSceneReady = WM_APP + 0x100;
constexpr UINT kEndReady = WM_APP + 0x101;

/// Reads the pack blocks (the first six blocks) of frame n's DIF sequences from `from` on into
/// `scan`, until `scan` is complete; the next sequence not read. A sequence that cannot be
/// read ends the frame: whatever came before stands.
int ReadPackBlocks(const DvSource& source, std::int64_t n, formats::FrameStampScan& scan, int from,
                   bool withTimecode) {
    std::uint8_t aux[formats::kSequenceAuxBytes];
    const int sequences = source.system().difSequences;
    int s = from;
    // Sequence 0 alone holds every stamp in a sound frame; the rest matter for damaged ones.
    for (; s < sequences && !scan.complete(withTimecode); ++s) {
        if (!source.readFramePart(n, static_cast<std::size_t>(s) * formats::kDifSequenceSize, aux))
            return sequences;
        scan.addSequence(s, aux);
    }
    return s;
}

}  // namespace

SceneScanner::SceneScanner()
    : task_([this] { return Step(); }, "scene scan"),
      window_([this](HWND, UINT message, WPARAM wParam, LPARAM) {
          return OnMessage(message, wParam);
      }) {}

SceneScanner::~SceneScanner() { StopWork(); }

void SceneScanner::StopWork() {
    stopRequested_ = true;
    task_.Stop();
}

LONG SceneScanner::MakeTarget(LONG hwnd, LONG message, Target& target) {
    target = {static_cast<HWND>(hwnd), static_cast<UINT>(message)};
    if (target && !IsWindow(target.hwnd)) return kNotAWindow;
    return kOk;
}

HRESULT SceneScanner::OpenScanFile(BSTR path, LONG* status) {
    if (!status) return E_POINTER;
    StopWork();
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        source_.reset();
        queued_.clear();
        current_ = {};
        started_ = finished_ = stopped_ = endPosted_ = false;
    }
    rule_.reset();
    next_ = 0;
    OpenedDvSource opened = OpenDvSource(kt::com::BstrToUtf8(path));
    if (!opened.source) OutputDebugStringA(("SceneScanner: " + opened.reason + "\n").c_str());
    std::lock_guard lock(mutex_);
    source_ = std::move(opened.source);
    *status = opened.status;
    return S_OK;
}

HRESULT SceneScanner::SetEndNotify(LONG hwnd, LONG message, LONG* status) {
    if (!status) return E_POINTER;
    Target target;
    *status = MakeTarget(hwnd, message, target);
    if (*status != kOk) return S_OK;
    std::lock_guard lock(mutex_);
    end_ = target;
    return S_OK;
}

HRESULT SceneScanner::SetGapNotify(LONG hwnd, LONG message, LONG thresholdSeconds, LONG* status) {
    if (!status) return E_POINTER;
    Target target;
    *status = thresholdSeconds < 1 ? kInvalidArgument : MakeTarget(hwnd, message, target);
    if (*status != kOk) return S_OK;
    std::lock_guard lock(mutex_);
    gap_ = target;
    threshold_ = static_cast<int>(thresholdSeconds);
    return S_OK;
}

HRESULT SceneScanner::StartScan(LONG* status) {
    if (!status) return E_POINTER;
    {
        std::lock_guard lock(mutex_);
        if (!source_) {
            *status = kNoFile;
            return S_OK;
        }
        if (started_) {
            *status = kBusy;
            return S_OK;
        }
        started_ = true;
    }
    stopRequested_ = false;
    task_.Start(0);
    *status = kOk;
    return S_OK;
}

HRESULT SceneScanner::GetScanPosition(LONG* positionMs, LONG* status) {
    if (!status) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!source_) {
        SetOutputs({{positionMs, 0}});
        *status = kNoFile;
        return S_OK;
    }
    const std::int64_t length = source_->lengthMs();
    const std::int64_t position =
        finished_ ? length : std::min(source_->frameStartMs(next_), length);
    SetOutputs({{positionMs, ClampToLong(position)}});
    // The end is told once the reader has seen the whole length.
    if (finished_ && !stopped_ && !endPosted_ && end_)
        endPosted_ = PostMessage(window_.hWnd(), kEndReady, generation_, 0) != FALSE;
    *status = kOk;
    return S_OK;
}

HRESULT SceneScanner::GetSceneTimecode(LONG* hour, LONG* minute, LONG* second, LONG* frame,
                                       LONG* status) {
    if (!status) return E_POINTER;
    std::lock_guard lock(mutex_);
    const formats::Timecode& tc = current_.timecode;
    SetOutputs({{hour, tc.hours}, {minute, tc.minutes}, {second, tc.seconds}, {frame, tc.frames}});
    *status = source_ ? kOk : kNoFile;
    return S_OK;
}

HRESULT SceneScanner::GetSceneDate(LONG* year, LONG* month, LONG* day, LONG* status) {
    if (!status) return E_POINTER;
    std::lock_guard lock(mutex_);
    const formats::RecordingDateTime& r = current_.recorded;
    SetOutputs({{year, r.year}, {month, r.month}, {day, r.day}});
    *status = source_ ? kOk : kNoFile;
    return S_OK;
}

HRESULT SceneScanner::GetSceneTime(LONG* hour, LONG* minute, LONG* second, LONG* status) {
    if (!status) return E_POINTER;
    std::lock_guard lock(mutex_);
    const formats::RecordingDateTime& r = current_.recorded;
    SetOutputs({{hour, r.hour}, {minute, r.minute}, {second, r.second}});
    *status = source_ ? kOk : kNoFile;
    return S_OK;
}

HRESULT SceneScanner::StopScan(LONG* status) {
    if (!status) return E_POINTER;
    StopWork();
    std::lock_guard lock(mutex_);
    stopped_ = true;
    *status = kOk;
    return S_OK;
}

std::optional<DWORD> SceneScanner::Step() {
    std::shared_ptr<const DvSource> source;
    unsigned generation;
    {
        std::lock_guard lock(mutex_);
        if (!source_ || stopped_) return std::nullopt;
        source = source_;
        generation = generation_;
        rule_.setThreshold(threshold_);
    }
    const std::int64_t frames = source->frameCount();
    std::int64_t n = next_.load();
    const std::int64_t stepEnd = std::min(frames, n + kFramesPerStep);
    for (; n < stepEnd && !stopRequested_; next_ = ++n) {
        formats::FrameStampScan scan(source->system());
        const int read = ReadPackBlocks(*source, n, scan, 0, false);
        const std::optional<formats::RecordingDateTime> recorded = scan.recordingDateTime();
        if (!recorded) continue;  // an undated frame neither starts a scene nor ends one
        if (rule_.startsScene(*recorded)) {
            if (!scan.timecode()) ReadPackBlocks(*source, n, scan, read, true);
            Scene scene;
            scene.positionMs = ClampToLong(source->frameStartMs(n));
            scene.timecode = scan.timecode().value_or(formats::Timecode{});
            scene.recorded = *recorded;
            if (!Queue(generation, scene)) return kRetryMs;  // this frame again, later
        }
        rule_.take(*recorded);
    }
    if (stopRequested_) return std::nullopt;
    if (n < frames) return 0;
    std::lock_guard lock(mutex_);
    finished_ = true;
    return std::nullopt;
}

bool SceneScanner::Queue(unsigned generation, const Scene& scene) {
    std::lock_guard lock(mutex_);
    if (queued_.size() >= kMaxQueuedScenes) return false;
    queued_.push_back(scene);
    if (!PostMessage(window_.hWnd(), kSceneReady, generation, 0)) {
        queued_.pop_back();
        return false;
    }
    return true;
}

LRESULT SceneScanner::OnMessage(UINT message, WPARAM generation) {
    if (message != kSceneReady && message != kEndReady) return 0;
    Target target;
    LPARAM position = 0;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return 0;
        if (message == kSceneReady) {
            if (queued_.empty()) return 0;
            current_ = queued_.front();
            queued_.pop_front();
            target = gap_;
            position = current_.positionMs;
        } else {
            if (stopped_) return 0;
            target = end_;
        }
    }
    if (!target) return 0;
    // The handler may release the last reference to this scanner (a window that finishes the
    // file at the end message); the scanner outlives the call.
    const ComPtr<SceneScanner> keep(this);
    SendMessage(target.hwnd, target.message, 0, position);
    return 0;
}

}  // namespace kt::components
