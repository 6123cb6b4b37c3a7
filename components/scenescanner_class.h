/// The scene scanner class: ISceneScanner as background work over the pack blocks of a DV
/// file, with a queue of found scenes handed to the window one message at a time.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "components/dv_source.h"
#include "components/scenescanner.h"
#include "formats/scene_rule.h"
#include "platform/com/object.h"
#include "platform/window/eventloop.h"
#include "platform/window/window.h"

namespace kt::components {

/// The scan is a BackgroundTask; found scenes wait in a queue of at most kMaxQueuedScenes, each
/// posted to the scanner's own hidden window, which makes it current and sends it on to the
/// gap target, so the GetScene calls always describe the message being handled.
class SceneScanner final : public kt::com::ComObject<SceneScanner, ISceneScanner> {
public:
    /// Scenes found and not yet handed to the window; the scan waits when this many are.
    static constexpr std::size_t kMaxQueuedScenes = 64;
    /// Frames looked at by one step of the background work.
    static constexpr std::int64_t kFramesPerStep = 512;
    /// How long a step waits before trying again when the queue is full.
    static constexpr DWORD kRetryMs = 10;

    SceneScanner();
    ~SceneScanner() override;

    STDMETHOD(OpenScanFile)(BSTR path, LONG* status) override;
    STDMETHOD(SetEndNotify)(LONG hwnd, LONG message, LONG* status) override;
    STDMETHOD(SetGapNotify)(LONG hwnd, LONG message, LONG thresholdSeconds, LONG* status) override;
    STDMETHOD(StartScan)(LONG* status) override;
    STDMETHOD(GetScanPosition)(LONG* positionMs, LONG* status) override;
    STDMETHOD(GetSceneTimecode)
    (LONG* hour, LONG* minute, LONG* second, LONG* frame, LONG* status) override;
    STDMETHOD(GetSceneDate)(LONG* year, LONG* month, LONG* day, LONG* status) override;
    STDMETHOD(GetSceneTime)(LONG* hour, LONG* minute, LONG* second, LONG* status) override;
    STDMETHOD(StopScan)(LONG* status) override;

private:
    /// One scene start as the GetScene calls report it.
    struct Scene {
        LONG positionMs = 0;
        formats::Timecode timecode;  ///< zeros when the frame has none
        formats::RecordingDateTime recorded;
    };
    /// Where a notification goes; no message when either part is 0.
    struct Target {
        HWND hwnd = 0;
        UINT message = 0;
        explicit operator bool() const { return hwnd != 0 && message != 0; }
    };

    /// One step of the background work: the next frames, until the end or a full queue.
    std::optional<DWORD> Step();
    /// Queues a scene and posts its message; false when the queue is full.
    bool Queue(unsigned generation, const Scene& scene);
    /// The window side: a scene becomes current and goes to its target, or the end does.
    LRESULT OnMessage(UINT message, WPARAM generation);
    /// Stops the background work and waits for a step under way.
    void StopWork();
    /// The target of a SetEndNotify or SetGapNotify: kOk, or kNotAWindow.
    static LONG MakeTarget(LONG hwnd, LONG message, Target& target);

    mutable std::mutex mutex_;  // guards what the window thread shares with the step
    std::shared_ptr<const DvSource> source_;
    unsigned generation_ = 0;  // counts opened files; messages of an older one are dropped
    std::deque<Scene> queued_;
    Scene current_;
    Target end_;
    Target gap_;
    int threshold_ = 5;
    bool started_ = false;
    bool finished_ = false;
    bool stopped_ = false;
    bool endPosted_ = false;

    // The step's own (the window thread touches them only while no step can run).
    formats::SceneRule rule_;
    std::atomic<std::int64_t> next_{0};  // the next frame to look at
    std::atomic<bool> stopRequested_{false};

    kt::window::BackgroundTask task_;
    kt::window::MessageWindow window_;  // last: gone before the state its procedure uses
};

}  // namespace kt::components
