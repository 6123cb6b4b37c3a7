/// The IEEE 1394 DV device: the control thread (AV/C transactions, timecode and state polls,
/// presence after bus resets), the stream thread (receive and transmit), and the calls of the
/// generic DV device filter.
#include "platform/media/ieee1394/device.h"

#include <algorithm>
#include <cstring>

#include "platform/media/filters/dvtypes.h"
#include "platform/media/streaming.h"
#include "platform/window/debug.h"

namespace kt::media::ieee1394 {
namespace {

std::mutex& FactoryMutex() {
    static std::mutex m;
    return m;
}
BusFactory& Factory() {
    static BusFactory f;
    return f;
}

/// The tape's speed in each mode, as decks report it.
struct ModeRate {
    LONG mode;
    double rate;
};
constexpr ModeRate kRates[] = {
    {ED_MODE_PLAY, 1.0},
    {ED_MODE_RECORD, 1.0},
    {ED_MODE_FF, 30.0},
    {ED_MODE_REW, -30.0},
    {ED_MODE_PLAY_FASTEST_FWD, 10},
    {ED_MODE_PLAY_SLOWEST_FWD, 0.1},
    {ED_MODE_PLAY_FASTEST_REV, -10},
    {ED_MODE_PLAY_SLOWEST_REV, -0.1},
};

/// Half a frame of the system on the loop clock: how long an idle poll waits.
REFERENCE_TIME HalfFrame(const formats::DvSystem& system) {
    return REFERENCE_TIME(10'000'000LL * system.frameRate.den / system.frameRate.num / 2);
}

}  // namespace

void SetBusFactory(BusFactory factory) {
    std::lock_guard lock(FactoryMutex());
    Factory() = std::move(factory);
}

std::unique_ptr<Bus> MakeBus() {
    std::lock_guard lock(FactoryMutex());
    return Factory() ? Factory()() : MakeRaw1394Bus();
}

std::u16string DevicePathOf(std::uint64_t guid) {
    static const char16_t kHex[] = u"0123456789abcdef";
    std::u16string path = u"ieee1394-";
    for (int shift = 60; shift >= 0; shift -= 4) path += kHex[(guid >> shift) & 0xF];
    return path;
}

std::optional<std::uint64_t> GuidOfDevicePath(std::u16string_view path) {
    constexpr std::u16string_view kPrefix = u"ieee1394-";
    if (path.size() != kPrefix.size() + 16 || path.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    std::uint64_t guid = 0;
    for (char16_t c : path.substr(kPrefix.size())) {
        int v;
        if (c >= u'0' && c <= u'9')
            v = c - u'0';
        else if (c >= u'a' && c <= u'f')
            v = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            v = c - u'A' + 10;
        else
            return std::nullopt;
        guid = guid << 4 | std::uint64_t(v);
    }
    return guid;
}

/// An AV/C command for the control thread, and its answer.
struct Ieee1394Device::Job {
    avc::Frame command;
    std::optional<LONG> mode;  // a transport command: the mode it sets
    AvcAnswer answer;
    kt::window::Event done{kt::window::Event::ResetMode::Manual};
};

Ieee1394Device::Ieee1394Device(const CameraInfo& info)
    : info_(info),
      bus_(MakeBus()),
      node_(info.node.node),
      type_(avc::DeviceTypeOf(info.subunits)),
      system_(info.system),
      assembler_([this](const AssembledFrame& f) { OnFrame(f); }) {
    control_ = std::make_unique<kt::window::BackgroundTask>([this] { return ControlStep(); },
                                                            "ieee1394 control");
    stream_ = std::make_unique<kt::window::BackgroundTask>([this] { return StreamStep(); },
                                                           "ieee1394 stream");
    control_->Start();
}

Ieee1394Device::~Ieee1394Device() {
    stream_->Stop();
    control_->Stop();
    if (streamRunning_) StopBusStream();
    // Anyone still waiting gets no answer.
    std::lock_guard lock(mutex_);
    for (auto& job : jobs_) job->done.Set();
}

const formats::DvSystem& Ieee1394Device::System() const {
    std::lock_guard lock(mutex_);
    return *system_;
}

DVINFO Ieee1394Device::StreamInfo() const {
    std::lock_guard lock(mutex_);
    return streamInfo_ ? *streamInfo_ : EmptyDvInfo(*system_);
}

bool Ieee1394Device::CanRecord() const {
    std::lock_guard lock(mutex_);
    return type_ == ED_DEVTYPE_VCR;
}

Ieee1394Device::Counts Ieee1394Device::GetCounts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

// ---------------------------------------------------------------------------
// Calls of the window thread: answered from what the control thread keeps, or by a job

std::shared_ptr<Ieee1394Device::Job> Ieee1394Device::Submit(avc::Frame command) {
    auto job = std::make_shared<Job>();
    job->command = std::move(command);
    return job;
}

bool Ieee1394Device::Await(Job& job) {
    const ULONGLONG until = kt::window::NowMs() + kAnswerWaitMs;
    while (!job.done.IsSet()) {
        const ULONGLONG now = kt::window::NowMs();
        if (now >= until) return false;
        kt::window::ProcessPendingEvents();
        job.done.Wait(DWORD(std::min<ULONGLONG>(10, until - now)));
    }
    return true;
}

HRESULT Ieee1394Device::SetMode(LONG mode) {
    bool recording;
    {
        std::lock_guard lock(mutex_);
        recording = mode_ == ED_MODE_RECORD;
    }
    auto command = avc::TransportCommand(mode, recording);
    if (!command) return E_INVALIDARG;
    if (!present_) return E_FAIL;
    auto job = Submit(std::move(*command));
    job->mode = mode;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
    }
    // Still under way when the wait ends: the control thread is in a long transaction (a seek
    // the deck answered INTERIM); the command goes when it is done.
    if (!Await(*job)) return S_OK;
    if (job->answer.status != AvcAnswer::Status::Answered) return E_FAIL;
    return avc::RawAnswerCode(job->answer.response) == S_OK ? S_OK : E_FAIL;
}

HRESULT Ieee1394Device::GetMode(LONG* mode) {
    if (!mode) return E_POINTER;
    std::lock_guard lock(mutex_);
    *mode = mode_;
    return S_OK;
}

HRESULT Ieee1394Device::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    std::lock_guard lock(mutex_);
    *rate = 0;
    for (const ModeRate& r : kRates)
        if (r.mode == mode_) *rate = r.rate;
    return S_OK;
}

HRESULT Ieee1394Device::DeviceType(LONG* type) {
    if (!type) return E_POINTER;
    if (!present_) return E_FAIL;
    std::lock_guard lock(mutex_);
    *type = type_;
    return S_OK;
}

HRESULT Ieee1394Device::ReadTimecode(DWORD* bcd) {
    if (!bcd) return E_POINTER;
    if (!present_) return E_FAIL;
    std::lock_guard lock(mutex_);
    *bcd = timecode_;
    return S_OK;
}

HRESULT Ieee1394Device::RawCommand(BYTE* frame, LONG* length) {
    if (!frame || !length) return E_POINTER;
    if (*length < LONG(avc::kMinFrameBytes) || *length > LONG(avc::kMaxFrameBytes))
        return E_INVALIDARG;
    if (!present_) return ERROR_TIMEOUT;
    auto job = Submit(avc::Frame(frame, frame + *length));
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
    }
    // Past the wait, libavc1394 is waiting for the final answer after an INTERIM one: the
    // device took the command and is carrying it out.
    if (!Await(*job)) return S_OK;
    switch (job->answer.status) {
        case AvcAnswer::Status::Answered: {
            const auto& r = job->answer.response;
            const std::size_t n = std::min(r.size(), avc::kMaxFrameBytes);
            std::copy_n(r.begin(), n, frame);
            *length = LONG(n);
            return avc::RawAnswerCode(r);
        }
        case AvcAnswer::Status::Aborted:
            return ERROR_REQUEST_ABORTED;
        default:
            return ERROR_TIMEOUT;
    }
}

// ---------------------------------------------------------------------------
// The control thread

avc::Frame Ieee1394Device::Ask(const avc::Frame& command, AvcAnswer::Status* status) {
    int node;
    {
        std::lock_guard lock(mutex_);
        node = node_;
    }
    AvcAnswer answer = bus_->SendAvc(node, command);
    if (status) *status = answer.status;
    return answer.status == AvcAnswer::Status::Answered ? std::move(answer.response) : avc::Frame{};
}

void Ieee1394Device::Locate() {
    const std::vector<BusNode> nodes = bus_->Nodes();
    auto it = std::find_if(nodes.begin(), nodes.end(),
                           [&](const BusNode& n) { return n.guid == info_.node.guid; });
    std::lock_guard lock(mutex_);
    node_ = it == nodes.end() ? -1 : it->node;
    present_ = it != nodes.end();
}

void Ieee1394Device::Probe() {
    if (const auto subunits = avc::ParseSubunitInfo(Ask(avc::SubunitInfoQuery()))) {
        std::lock_guard lock(mutex_);
        type_ = avc::DeviceTypeOf(*subunits);
    }
    if (const formats::DvSystem* system =
            avc::ParseOutputSignalMode(Ask(avc::OutputSignalModeQuery()))) {
        std::lock_guard lock(mutex_);
        if (!streamInfo_) system_ = system;
    }
}

std::optional<DWORD> Ieee1394Device::ControlStep() {
    if (!opened_) {
        if (!bus_->Open(info_.port)) {
            present_ = false;
            return 1000;
        }
        opened_ = true;
        bus_->OnBusReset([this] {
            controlReset_ = true;
            streamReset_ = true;
        });
        Locate();
    }
    bus_->PollControl();
    if (controlReset_.exchange(false)) {
        // Renumbered, gone, or back: a camcorder turned from camera to VCR mode, or switched
        // on again, may answer as another kind of device now.
        Locate();
        if (present_) Probe();
    }

    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) break;
            job = jobs_.front();
            jobs_.pop_front();
        }
        if (present_) {
            int node;
            {
                std::lock_guard lock(mutex_);
                node = node_;
            }
            job->answer = bus_->SendAvc(node, job->command);
        }
        if (job->mode && job->answer.status == AvcAnswer::Status::Answered &&
            avc::RawAnswerCode(job->answer.response) == S_OK) {
            std::lock_guard lock(mutex_);
            const LONG m = *job->mode;
            // A step leaves the tape standing on the next picture.
            mode_ = m == ED_MODE_STEP_FWD || m == ED_MODE_STEP_REV ? ED_MODE_FREEZE : m;
            deckMoving_ = endOfTape_ = false;
            endOfTapeSequence_ = 0;
        }
        job->done.Set();
    }

    const ULONGLONG now = kt::window::NowMs();
    if (present_ && now >= nextTimecode_) {
        nextTimecode_ = now + kTimecodePollMs;
        AvcAnswer::Status status;
        const avc::Frame answer = Ask(avc::TimeCodeQuery(), &status);
        if (status == AvcAnswer::Status::Answered) {
            // A tape without timecode there (or a refusal: no cassette) reads 0.
            std::lock_guard lock(mutex_);
            timecode_ = avc::ParseTimeCode(answer).value_or(0);
        }
    }
    if (present_ && now >= nextState_) {
        nextState_ = now + kStatePollMs;
        if (const auto mode = avc::ParseTransportState(Ask(avc::TransportStateQuery()))) {
            std::lock_guard lock(mutex_);
            mode_ = *mode;
            // A deck that stops by itself while it plays forward has come to the tape's end.
            const bool forward = *mode == ED_MODE_PLAY || *mode == ED_MODE_FF ||
                                 *mode == ED_MODE_PLAY_FASTEST_FWD ||
                                 *mode == ED_MODE_PLAY_SLOWEST_FWD;
            if (*mode == ED_MODE_STOP && deckMoving_) endOfTape_ = true;
            if (forward) {
                endOfTape_ = false;
                endOfTapeSequence_ = 0;
            }
            deckMoving_ = forward;
        }
    }
    return 20;
}

// ---------------------------------------------------------------------------
// The stream thread

std::optional<DWORD> Ieee1394Device::StreamStep() {
    bool wanted, transmit, haveInput;
    int node;
    {
        std::lock_guard lock(mutex_);
        wanted = streamWanted_;
        transmit = transmitWanted_;
        haveInput = !transmit_.empty() || !sending_.empty();
        node = node_;
    }
    if (!wanted) return std::nullopt;
    if (streamReset_.exchange(false)) assembler_.BusReset();
    if (streamRunning_ && (!present_ || transmit != transmitting_)) {
        // Unplugged, or the graph turned to transmit: start afresh when it can. (A bus reset
        // alone renumbers the nodes; the bus keeps the stream's connection itself.)
        StopBusStream();
        assembler_.Reset();
    }
    if (!streamRunning_) {
        if (!present_ || node < 0 || (transmit && !haveInput)) return 20;
        const formats::DvSystem& system = System();
        const std::optional<int> channel =
            transmit
                ? bus_->StartTransmit(
                      node, system,
                      [this](std::span<std::uint8_t, kSourcePacketBytes> p) { return Fill(p); })
                : bus_->StartReceive(node, [this](const IsoPacket& p) { assembler_.Receive(p); });
        if (!channel) return 200;
        streamRunning_ = true;
        transmitting_ = transmit;
        streamNode_ = node;
    }
    const std::optional<DWORD> next = bus_->PumpStream(20);
    {
        std::lock_guard lock(mutex_);
        counts_.bus = assembler_.stats();
    }
    if (!next) {
        OutputDebugStringA("IEEE 1394 DV device: the FireWire port went away");
        present_ = false;
        StopBusStream();
        assembler_.Reset();
        return 500;
    }
    return *next;
}

void Ieee1394Device::StopBusStream() {
    if (transmitting_)
        bus_->StopTransmit();
    else
        bus_->StopReceive();
    streamRunning_ = false;
    transmitting_ = false;
}

void Ieee1394Device::OnFrame(const AssembledFrame& frame) {
    std::lock_guard lock(mutex_);
    // Every frame the bus lost or damaged leaves a gap in the numbers: the filter counts it.
    sequence_ += frame.lostBefore + 1;
    if (!frame.complete) return;
    if (!streamInfo_) {
        streamInfo_ = DvInfoFromFrame(frame.data);
        system_ = frame.system;
    }
    if (frame.system->is625 != system_->is625) return;  // the other system: not this stream's
    if (queue_.size() >= kQueueFrames) {
        ++counts_.queueFull;
        return;
    }
    std::vector<std::uint8_t> buffer;
    if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
    }
    buffer.assign(frame.data.begin(), frame.data.end());
    queue_.push_back({sequence_, ClockNow(), std::move(buffer)});
}

bool Ieee1394Device::Fill(std::span<std::uint8_t, kSourcePacketBytes> packet) {
    std::lock_guard lock(mutex_);
    if (sendingAt_ >= sending_.size()) {
        sendingAt_ = 0;
        if (!transmit_.empty()) {
            sending_ = std::move(transmit_.front());
            transmit_.pop_front();
            ++counts_.sent;
            room_.Set();
        } else if (!sending_.empty()) {
            ++counts_.repeated;  // nothing new yet: the last picture again keeps the deck going
        }
    }
    if (sending_.size() < sendingAt_ + kSourcePacketBytes) return false;
    std::copy_n(sending_.begin() + std::ptrdiff_t(sendingAt_), kSourcePacketBytes, packet.begin());
    sendingAt_ += kSourcePacketBytes;
    return true;
}

// ---------------------------------------------------------------------------
// Calls of the filter

void Ieee1394Device::StartStream() {
    {
        std::lock_guard lock(mutex_);
        if (streamWanted_) return;
        streamWanted_ = true;
        streamInfo_.reset();
        for (Queued& q : queue_) spare_.push_back(std::move(q.data));
        queue_.clear();
        sequence_ = handed_ = 0;
    }
    stream_->Start();
}

void Ieee1394Device::StopStream() {
    // Frames the input pin handed over are sent before the stream stops (the deck records the
    // file to its last frame): as long as they take at the stream's pace, and a little more.
    std::size_t pending;
    {
        std::lock_guard lock(mutex_);
        pending = transmit_.size() + (sendingAt_ < sending_.size() ? 1 : 0);
    }
    if (pending > 0 && transmitting_) {
        const ULONGLONG until = kt::window::NowMs() + (pending + 2) * 1000 *
                                                          System().frameRate.den /
                                                          System().frameRate.num;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (transmit_.empty() && sendingAt_ >= sending_.size()) break;
            }
            const ULONGLONG now = kt::window::NowMs();
            if (now >= until || !present_) break;
            kt::window::ProcessPendingEvents();
            room_.Wait(DWORD(std::min<ULONGLONG>(10, until - now)));
        }
    }
    {
        std::lock_guard lock(mutex_);
        streamWanted_ = transmitWanted_ = false;
    }
    stream_->Stop();
    if (streamRunning_) StopBusStream();
    assembler_.Reset();
    std::lock_guard lock(mutex_);
    for (Queued& q : queue_) spare_.push_back(std::move(q.data));
    queue_.clear();
    transmit_.clear();
    sending_.clear();
    sendingAt_ = 0;
    room_.Set();
}

DvStreamPoll Ieee1394Device::Poll(REFERENCE_TIME clock) {
    std::lock_guard lock(mutex_);
    DvStreamPoll poll;
    poll.next = clock + HalfFrame(*system_);
    poll.sequence = handed_;
    if (!present_) {
        poll.kind = DvStreamPoll::Kind::Unplugged;
        for (Queued& q : queue_) spare_.push_back(std::move(q.data));
        queue_.clear();
        return poll;
    }
    if (queue_.empty()) {  // no frame has come since the last one
        if (endOfTape_) {
            // Once every frame is handed on (the last may come after the state said stop),
            // with a number of its own after theirs, so that the filter takes it as news.
            if (!endOfTapeSequence_) {
                endOfTapeSequence_ = ++sequence_;
                endOfTapeTime_ = clock;
            }
            poll.kind = DvStreamPoll::Kind::EndOfTape;
            poll.sequence = endOfTapeSequence_;
            poll.time = endOfTapeTime_;
        }
        return poll;
    }
    const Queued& front = queue_.front();
    poll.kind = DvStreamPoll::Kind::Frame;
    poll.sequence = poll.item = front.sequence;
    poll.time = front.time;
    if (queue_.size() > 1) poll.next = clock;
    return poll;
}

bool Ieee1394Device::ReadFrame(const DvStreamPoll& frame, std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    if (queue_.empty() || queue_.front().sequence != frame.item) return false;
    Queued& front = queue_.front();
    std::copy_n(front.data.begin(), std::min(front.data.size(), out.size()), out.begin());
    handed_ = front.sequence;
    spare_.push_back(std::move(front.data));
    queue_.pop_front();
    return true;
}

bool Ieee1394Device::TakeInput(std::span<const std::uint8_t> frame, std::string* why) {
    const auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (!present_) return refuse("the device is unplugged");
    const formats::DvSystem* system = formats::findDvSystem(frame);
    if (!system || frame.size() != system->frameBytes) return refuse("not a whole DV frame");
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        if (!sending_.empty() || !transmit_.empty()) {
            if (system->is625 != system_->is625) return refuse("a frame of the other DV system");
        } else {
            system_ = system;
        }
        transmitWanted_ = true;
        if (!streamWanted_) start = streamWanted_ = true;
    }
    if (start) stream_->Start();
    // The bus takes frames at the stream's pace: wait for room (this is the transmitting
    // graph's streaming thread, never the window's).
    const ULONGLONG until = kt::window::NowMs() + kAnswerWaitMs;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!streamWanted_) return refuse("the device stopped streaming");
            if (transmit_.size() < kQueueFrames) {
                transmit_.emplace_back(frame.begin(), frame.end());
                return true;
            }
        }
        const ULONGLONG now = kt::window::NowMs();
        if (now >= until || !present_) return refuse("the bus did not take the frame in time");
        room_.Wait(DWORD(until - now));
    }
}

}  // namespace kt::media::ieee1394
