/// Tests of the virtual deck as a device: listing and binding, transport modes and timecode,
/// the raw AV/C seek and its refusals, device type, faults, tape images good and bad, settings.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/media/tests/deck_test_support.h"
#include "platform/registry/registry.h"
#include "platform/window/debug.h"

namespace kt::media::deck {
namespace {

using namespace testing;

/// The ABSOLUTE TRACK NUMBER control command for a timecode, with the engine's arithmetic.
std::vector<BYTE> AtnSeekTo(int hour, int minute, int second, int frame) {
    // Counts whole minutes, because drop-frame timecode skips numbers by the minute.
    const int m = hour * 60 + minute;
    // A minute has 1798 frames, and each tenth minute two more, so ten minutes make 17982. The sum
    // is the frame number and a frame has 20 tracks. For 00:00:02;00 that is frame 60 and track
    // 1200; for 00:01:00;02 it is frame 1800 and track 36000.
    const std::uint32_t n = 20 * (frame + 30 * second + 1798 * m + 2 * (m / 10));
    // The track number goes out lowest byte first: 1200 is 0x0004B0 and becomes B0, 04, 00.
    return {0x00, 0x20, 0x52, 0x20, BYTE(n), BYTE(n >> 8), BYTE(n >> 16), 0xFF};
}

/// The friendly names of the video input devices, and the moniker of the deck.
struct Listing {
    std::vector<std::u16string> names;
    ComPtr<IMoniker> deck;
};
// Walks the device category as an application would and reads each device's name from its property
// bag. The deck's moniker stays null when the deck is not listed, so callers can test for its
// presence.
Listing ListVideoInputs() {
    Listing out;
    ComPtr<ICreateDevEnum> devices;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICreateDevEnum, devices.PutVoid()),
              S_OK);
    ComPtr<IEnumMoniker> monikers;
    // An empty category gives S_FALSE and no enumerator. That is a success code, so only a
    // comparison with S_OK keeps the loop below from using a null pointer.
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0) != S_OK)
        return out;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
        // A new variant for each device, so no string is left over from the one before.
        kt::com::Variant name;
        EXPECT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
        // Copies the text, because the variant frees its string at the end of this round.
        out.names.emplace_back(name.bstrVal);
        if (out.names.back() == kDeckFriendlyName) out.deck = moniker;
    }
    return out;
}

class DeckDevice : public DeckTest {};

// Goes the way an application takes: find the device by name, bind its moniker to a filter, then
// ask the filter for its interfaces and pins.
TEST_F(DeckDevice, IsListedByItsFriendlyNameAndBoundThroughItsMoniker) {
    Listing listing = ListVideoInputs();
    ASSERT_TRUE(listing.deck) << "no \"Microsoft DV Camera and VCR\" among the video inputs";

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(listing.deck->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()),
              S_OK);
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_KtVirtualDeck);
    EXPECT_TRUE(filter.As<IAMExtTransport>());
    EXPECT_TRUE(filter.As<IAMExtDevice>());
    EXPECT_TRUE(filter.As<IAMTimecodeReader>());
    EXPECT_TRUE(filter.As<IPersistPropertyBag>());
    EXPECT_FALSE(filter.As<IAMDroppedFrames>());  // on the pins
    // The transport is a part of the filter: same identity.
    const auto identity = [](IUnknown* object) {
        // The reference is given back on return, so the pointer serves only for comparison. It
        // stays meaningful because the caller's filter keeps the object alive.
        ComPtr<IUnknown> unknown;
        object->QueryInterface(IID_IUnknown, unknown.PutVoid());
        return unknown.Get();
    };
    EXPECT_EQ(identity(filter.As<IAMExtTransport>().Get()), identity(filter.Get()));

    // A capture pin, no preview pin, and an input for transmit; both count frames.
    std::vector<ComPtr<IPin>> pins = PinsOf(filter.Get());
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(DirectionOf(pins[0].Get()), PINDIR_OUTPUT);
    EXPECT_EQ(CategoryOf(pins[0].Get()), PIN_CATEGORY_CAPTURE);
    std::vector<MediaType> types = TypesOf(pins[0].Get());
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0].majortype, MEDIATYPE_Interleaved);
    EXPECT_EQ(types[0].subtype, MEDIASUBTYPE_dvsd);
    EXPECT_EQ(types[0].formattype, FORMAT_DvInfo);
    EXPECT_EQ(DirectionOf(pins[1].Get()), PINDIR_INPUT);
    for (const auto& pin : pins) EXPECT_TRUE(pin.As<IAMDroppedFrames>());

    // Switched off: not listed.
    DeckSettings off = settings;
    // Works on a copy, so the fixture's own settings stay as they were.
    off.listed = false;
    UseSettings(off);
    // The list is built anew after the change, so it has to follow the current settings and not
    // those at the first listing.
    for (const auto& name : ListVideoInputs().names) EXPECT_NE(name, kDeckFriendlyName);
}

// The tape position belongs to the device and not to the filter, so a new filter finds the tape
// where the old one left it.
TEST_F(DeckDevice, KeepsTheTapeWhereItIsAcrossFilters) {
    ComPtr<IBaseFilter> first = MakeDeckFilter();
    std::vector<BYTE> seek = AtnSeekTo(0, 0, 2, 0);
    ASSERT_EQ(RawCommand(first.Get(), seek), S_OK);
    // Drops the filter before the next one is made, so nothing but the device itself can carry the
    // position over.
    first.Reset();  // the engine tears its graph down and builds another
    ComPtr<IBaseFilter> second = MakeDeckFilter();
    // Two seconds at thirty frames each is frame 60.
    EXPECT_EQ(Timecode(second.Get()), BcdOfFrame(plan, 60));
}

TEST_F(DeckDevice, StartsAfreshWhenTheLoopClockDoes) {
    ComPtr<IBaseFilter> deck = MakeDeckFilter();
    ASSERT_EQ(PutMode(deck.Get(), ED_MODE_PLAY), S_OK);
    // The fault is due later than this part of the test runs, so it is still pending when the
    // clock is reset.
    CurrentVirtualDeck()->PullCableAt(5000);
    SimulatedClock::Advance(2000);  // tick 59
    // One frame behind the tick: the first tick shows the frame the tape was resting on, and only
    // the following ticks move it.
    EXPECT_EQ(Timecode(deck.Get()), BcdOfFrame(plan, 58));
    ASSERT_TRUE(SimulatedClock::Reset());  // the next test, in the same process
    // Asked through the filter made before the reset, so existing filters see the fresh device
    // too.
    EXPECT_EQ(GetMode(deck.Get()), ED_MODE_STOP);
    EXPECT_EQ(Timecode(deck.Get()), BcdOfFrame(plan, 0));
    // Goes past 5000 ms, when the earlier fault would have struck and made the timecode
    // unreadable.
    SimulatedClock::Advance(6000);  // the fault injected before is gone
    EXPECT_EQ(Timecode(deck.Get()), BcdOfFrame(plan, 0));
}

TEST_F(DeckDevice, EachTransportModeMovesTheTapeAndTheTimecode) {
    // From frame 90, 1001 ms (30 frame ticks) after the command.
    const struct {
        LONG mode;
        // The recording has 180 frames, so 0 and 179 are its two ends. Play reaches 119 and not
        // 120, because the first of the thirty ticks shows frame 90 itself.
        std::int64_t frame;
        // Modes that run into an end of the tape turn into stop; the others stay as commanded.
        LONG modeAfter;
    } cases[] = {
        {ED_MODE_PLAY, 119, ED_MODE_PLAY},
        {ED_MODE_STOP, 90, ED_MODE_STOP},
        {ED_MODE_FREEZE, 90, ED_MODE_FREEZE},
        {ED_MODE_FF, 179, ED_MODE_STOP},  // wound to the end, and stopped there
        {ED_MODE_REW, 0, ED_MODE_STOP},
        {ED_MODE_RECORD, 90, ED_MODE_RECORD},
        {ED_MODE_STEP_FWD, 91, ED_MODE_STEP_FWD},
        {ED_MODE_STEP_REV, 89, ED_MODE_STEP_REV},
        {ED_MODE_PLAY_FASTEST_FWD, 179, ED_MODE_STOP},
        {ED_MODE_PLAY_SLOWEST_FWD, 92, ED_MODE_PLAY_SLOWEST_FWD},
        {ED_MODE_PLAY_FASTEST_REV, 0, ED_MODE_STOP},
        {ED_MODE_PLAY_SLOWEST_REV, 88, ED_MODE_PLAY_SLOWEST_REV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Clock and deck both start over in each round, so no case inherits the position or mode
        // of the one before.
        ASSERT_TRUE(SimulatedClock::Reset());
        ResetVirtualDeck();
        ComPtr<IBaseFilter> deck = MakeDeckFilter();
        std::vector<BYTE> seek = AtnSeekTo(0, 0, 3, 0);
        // Three seconds is frame 90, in the middle of the recording, which leaves the tape room to
        // move in both directions.
        ASSERT_EQ(RawCommand(deck.Get(), seek), S_OK);
        ASSERT_EQ(PutMode(deck.Get(), c.mode), S_OK);
        // Asked before time moves: the mode changes with the command, even where it will later
        // turn into stop.
        EXPECT_EQ(GetMode(deck.Get()), c.mode);
        SimulatedClock::Advance(1001);
        EXPECT_EQ(Timecode(deck.Get()), BcdOfFrame(plan, c.frame));
        EXPECT_EQ(GetMode(deck.Get()), c.modeAfter);
        PutMode(deck.Get(), ED_MODE_STOP);  // closes the recording
    }
}

// Looks at a single tick of rewinding from frame 150, then checks that commands without effect do
// not disturb it.
TEST_F(DeckDevice, WindingShowsNoPictureButTheTimecodeMoves) {
    ComPtr<IBaseFilter> deck = MakeDeckFilter();
    std::vector<BYTE> seek = AtnSeekTo(0, 0, 5, 0);
    ASSERT_EQ(RawCommand(deck.Get(), seek), S_OK);
    ASSERT_EQ(PutMode(deck.Get(), ED_MODE_REW), S_OK);
    SimulatedClock::Advance(70);  // tick 2: one tick of winding
    // As with play, the first tick still has the starting frame, so two ticks give one step of
    // kWindSpeed frames.
    EXPECT_EQ(Timecode(deck.Get()), BcdOfFrame(plan, 150 - kWindSpeed));
    EXPECT_EQ(Deck(deck.Get()).deck().OutputAt(2).kind, VirtualDeck::Output::Kind::Nothing);
    double rate = 0;
    ComPtr<IAMExtTransport> transport = deck.As<IAMExtTransport>();
    EXPECT_EQ(transport->get_Rate(&rate), S_OK);
    // The sign gives the direction: rewinding reads as a negative rate.
    EXPECT_EQ(rate, -kWindSpeed);
    EXPECT_EQ(PutMode(deck.Get(), 4303), E_INVALIDARG);  // not a mode of the transport
    EXPECT_EQ(PutMode(deck.Get(), ED_MODE_THAW), S_OK);  // nothing to thaw
    // Neither the refused mode nor the thaw stopped the winding.
    EXPECT_EQ(GetMode(deck.Get()), ED_MODE_REW);
}

// Each case checks four views of one seek: the response code, the timecode, the mode and the
// position in the device.
TEST_F(DeckDevice, AtnSeekLandsOnTheFrameOfTheTrackNumber) {
    ComPtr<IBaseFilter> deck = MakeDeckFilter();
    const struct {
        // The fields need not be in their usual range, since they are only added up: frame 30 of
        // second 0 is the same place as second 1.
        int h, m, s, f;
        std::int64_t frame;
    } cases[] = {
        {0, 0, 0, 0, 0},   {0, 0, 1, 0, 30},   {0, 0, 5, 10, 160},
        {0, 0, 0, 30, 30}, {0, 0, 5, 29, 179},
    };
    for (const auto& c : cases) {
        // Built anew for each case, because the deck writes its response over the command bytes.
        std::vector<BYTE> cmd = AtnSeekTo(c.h, c.m, c.s, c.f);
        EXPECT_EQ(RawCommand(deck.Get(), cmd), S_OK) << c.frame;
        EXPECT_EQ(cmd[0], avc::kAccepted);
        EXPECT_EQ(Timecode(deck.Get()), BcdOfFrame(plan, c.frame));
        EXPECT_EQ(GetMode(deck.Get()), ED_MODE_FREEZE);  // at rest on the picture
        EXPECT_EQ(Deck(deck.Get()).deck().Position(), c.frame);
    }

    // A position past the end of the recording is refused; the tape stays.
    std::vector<BYTE> beyond = AtnSeekTo(0, 0, 6, 0);
    // Six seconds is frame 180, one past the last frame 179.
    EXPECT_EQ(RawCommand(deck.Get(), beyond), ERROR_REQ_NOT_ACCEP);
    EXPECT_EQ(beyond[0], avc::kRejected);
    // Still 179, where the last case of the table left the tape.
    EXPECT_EQ(Deck(deck.Get()).deck().Position(), 179);

    // The status form answers where the head is.
    std::vector<BYTE> status = {0x01, 0x20, 0x52, 0x71, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(RawCommand(deck.Get(), status), S_OK);
    EXPECT_EQ(status[0], avc::kStable);
    // The answer is in tracks, the same unit as the seek: frame 179 reads as 3580.
    EXPECT_EQ(avc::AtnOf(std::span<const BYTE, 8>(status.data(), 8)), 179u * 20);
}

// Three kinds of refusal are told apart: a seek command with wrong contents is not accepted,
// another command is not supported, and a buffer of impossible length is an invalid argument.
TEST_F(DeckDevice, RefusesOtherAndMalformedCommandsWithThePlatformCodes) {
    ComPtr<IBaseFilter> deck = MakeDeckFilter();
    const struct {
        std::vector<BYTE> bytes;
        HRESULT code;
    } cases[] = {
        {{0x00, 0x20, 0x52, 0x20, 0x00, 0x00, 0x00}, ERROR_REQ_NOT_ACCEP},        // short ATN
        {{0x09, 0x20, 0x52, 0x20, 0x00, 0x00, 0x00, 0xFF}, ERROR_REQ_NOT_ACCEP},  // a response
        {{0x00, 0x20, 0x52, 0x30, 0x00, 0x00, 0x00, 0xFF}, ERROR_REQ_NOT_ACCEP},  // bad operand
        {{0x00, 0x20, 0xC3, 0x75}, ERROR_NOT_SUPPORTED},                          // PLAY
        {{0x01, 0x20, 0x51, 0x71, 0xFF, 0xFF, 0xFF, 0xFF}, ERROR_NOT_SUPPORTED},  // TIME CODE
        {{0x00, 0xFF, 0x52, 0x20, 0x00, 0x00, 0x00, 0xFF}, ERROR_NOT_SUPPORTED},  // the unit
        {{0x03, 0x20, 0x52, 0x20, 0x00, 0x00, 0x00, 0xFF}, ERROR_NOT_SUPPORTED},  // NOTIFY
        {{0x00, 0x20}, E_INVALIDARG},                                             // no opcode
        {std::vector<BYTE>(513, 0), E_INVALIDARG},                                // too long
    };
    for (const auto& c : cases) {
        // The deck may write a response into the buffer and the table is const, so each command
        // goes out as a copy.
        std::vector<BYTE> bytes = c.bytes;
        EXPECT_EQ(RawCommand(deck.Get(), bytes), c.code) << int(c.bytes.size());
    }
    EXPECT_EQ(Deck(deck.Get()).deck().Position(), 0);  // none of them moved the tape

    ComPtr<IAMExtTransport> transport = deck.As<IAMExtTransport>();
    LONG length = 8;
    // The length promises eight bytes but there is no buffer, which has to be noticed before the
    // command is read.
    EXPECT_EQ(transport->GetTransportBasicParameters(ED_RAW_EXT_DEV_CMD, &length, nullptr),
              E_POINTER);

    // Answers the bus gives: an aborted command, and none while the cable is out.
    VirtualDeck& device = Deck(deck.Get()).deck();
    // Affects one command only: the same seek goes through right after it.
    device.FailNextCommands(ERROR_REQUEST_ABORTED);
    std::vector<BYTE> seek = AtnSeekTo(0, 0, 1, 0);
    EXPECT_EQ(RawCommand(deck.Get(), seek), ERROR_REQUEST_ABORTED);
    // The first attempt may have changed the bytes, so the retry starts from a new command.
    seek = AtnSeekTo(0, 0, 1, 0);
    EXPECT_EQ(RawCommand(deck.Get(), seek), S_OK);
    // Zero is a time on the clock that has already been reached, so the cable is out at once.
    device.PullCableAt(0);
    seek = AtnSeekTo(0, 0, 2, 0);
    EXPECT_EQ(RawCommand(deck.Get(), seek), ERROR_TIMEOUT);
}

// The seek arithmetic fits 525-line tape only, so other tape is refused even though the track
// number itself would be in range.
TEST_F(DeckDevice, RefusesToSeekOnPalTapeAndInCameraMode) {
    const formats::TapePlan pal = ThreeShotPlan(formats::kDv625);
    ASSERT_TRUE(formats::writeRawTape(pal, dir.File("pal.dv")));
    DeckSettings s = settings;
    s.tape = dir.File("pal.dv");
    UseSettings(s);
    // Set up before the deck is made, so it catches what the deck writes from its creation on.
    kt::window::DebugCapture debug;
    ComPtr<IBaseFilter> deck = MakeDeckFilter();
    std::vector<BYTE> seek = AtnSeekTo(0, 0, 1, 0);
    EXPECT_EQ(RawCommand(deck.Get(), seek), ERROR_NOT_SUPPORTED);
    ASSERT_FALSE(debug.Lines().empty());
    // The error code alone does not tell the reason; the debug output names the tape system.
    EXPECT_NE(debug.Lines().back().find("625/50"), std::string::npos);
    EXPECT_EQ(Deck(deck.Get()).deck().Position(), 0);
    // The rest of the transport works on PAL tape.
    EXPECT_EQ(PutMode(deck.Get(), ED_MODE_PLAY), S_OK);
    SimulatedClock::Advance(1000);  // 25 ticks
    // A frame lasts 40 ms here, so 1000 ms are 25 ticks and, with the first one showing frame 0,
    // end on frame 24.
    EXPECT_EQ(Timecode(deck.Get()), BcdOfFrame(pal, 24));

    s.kind = DeckKind::Camera;
    UseSettings(s);
    deck = MakeDeckFilter();
    seek = AtnSeekTo(0, 0, 1, 0);
    // The settings still name the PAL tape, yet the code differs from the one above, so here the
    // camera kind decides the answer.
    EXPECT_EQ(RawCommand(deck.Get(), seek), ERROR_REQ_NOT_ACCEP);
}

// Covers the three kinds of device, then what a camera still accepts, and then a device that has
// gone away.
TEST_F(DeckDevice, ReportsItsDeviceType) {
    const struct {
        DeckKind kind;
        LONG type;
    } cases[] = {
        {DeckKind::Vcr, ED_DEVTYPE_VCR},
        {DeckKind::Camera, ED_DEVTYPE_CAMERA},
        {DeckKind::None, 0},
    };
    for (const auto& c : cases) {
        DeckSettings s = settings;
        s.kind = c.kind;
        UseSettings(s);
        // The filter is a temporary, but the interface taken from it holds a reference and keeps
        // the device object alive.
        ComPtr<IAMExtDevice> device = MakeDeckFilter().As<IAMExtDevice>();
        // Starts at a value no case expects, so a call that succeeds without writing its result
        // would be noticed.
        LONG type = -1;
        EXPECT_EQ(device->GetCapability(ED_DEVCAP_DEVICE_TYPE, &type, nullptr), S_OK);
        EXPECT_EQ(type, c.type);
    }
    // A camera takes no tape commands but stop and freeze.
    DeckSettings s = settings;
    s.kind = DeckKind::Camera;
    UseSettings(s);
    ComPtr<IBaseFilter> camera = MakeDeckFilter();
    EXPECT_EQ(PutMode(camera.Get(), ED_MODE_FREEZE), S_OK);
    EXPECT_EQ(GetMode(camera.Get()), ED_MODE_FREEZE);
    EXPECT_TRUE(FAILED(PutMode(camera.Get(), ED_MODE_PLAY)));
    EXPECT_EQ(Timecode(camera.Get()), 0u);  // nothing shot yet

    // A pulled cable: the device does not answer.
    CurrentVirtualDeck()->PullCableAt(0);
    ComPtr<IAMExtDevice> device = camera.As<IAMExtDevice>();
    LONG type = -1;
    // A pulled cable is a failed call, unlike a device of no known kind, which succeeds and
    // reports 0.
    EXPECT_TRUE(FAILED(device->GetCapability(ED_DEVCAP_DEVICE_TYPE, &type, nullptr)));
}

// Callers must be able to tell an empty stretch of tape from a lost device: the first reads as
// zero, the second fails.
TEST_F(DeckDevice, BlankTapeReadsZeroAndOnlyAMissingDeviceFails) {
    ComPtr<IBaseFilter> deck = MakeDeckFilter();
    VirtualDeck& device = Deck(deck.Get()).deck();
    // A stretch is its first frame and its length, so these three cover frames 30 to 39, 40 to 49
    // and 50 to 59.
    device.AddBlankStretch({30, 10, BlankKind::Unrecorded});
    device.AddBlankStretch({40, 10, BlankKind::NoTimecode});
    device.AddBlankStretch({50, 10, BlankKind::NoRecordingDate});
    const struct {
        // The positions are frames 35, 45, 55 and 65: one inside each stretch and one beyond them
        // all.
        int second, frame;
        DWORD timecode;
    } cases[] = {
        {1, 5, 0},                      // blank tape
        {1, 15, 0},                     // recorded, without timecode
        {1, 25, BcdOfFrame(plan, 55)},  // without recording date: the timecode is there
        {2, 5, BcdOfFrame(plan, 65)},
    };
    for (const auto& c : cases) {
        std::vector<BYTE> seek = AtnSeekTo(0, 0, c.second, c.frame);
        // Seeking goes by track number and not by recorded timecode, so it succeeds even onto
        // blank tape.
        ASSERT_EQ(RawCommand(deck.Get(), seek), S_OK);
        EXPECT_EQ(Timecode(deck.Get()), c.timecode) << c.second << ":" << c.frame;
    }

    // The cable pulled at 500 ms: reads fail from then on, and the deck is not listed.
    device.PullCableAt(500);
    SimulatedClock::Advance(499);
    EXPECT_EQ(Timecode(deck.Get()), BcdOfFrame(plan, 65));
    SimulatedClock::Advance(1);
    // The value the helper gives when the read fails, distinct from the zero of a blank tape.
    EXPECT_EQ(Timecode(deck.Get()), 0xFFFFFFFFu);
    EXPECT_TRUE(FAILED(PutMode(deck.Get(), ED_MODE_PLAY)));
    EXPECT_FALSE(ListVideoInputs().deck);
    device.ReconnectCable();
    // The tape did not move while the cable was out, so the same frame reads again.
    EXPECT_EQ(Timecode(deck.Get()), BcdOfFrame(plan, 65));
    EXPECT_TRUE(ListVideoInputs().deck);
}

class DeckTapes : public DeckTest {};

// A tape that cannot be used must not keep the deck from working as a device: it starts without a
// cassette, says why, and answers as an empty deck would.
TEST_F(DeckTapes, ReportsATapeImageThatIsNotDvAndHoldsNoCassette) {
    const struct {
        const char* name;
        // The short file needs an explicit length for its first four bytes, because one of them is
        // zero and would end a plain string early. It comes to 1004 bytes, far less than a frame.
        std::string content;
        const char* reason;
    } cases[] = {
        {"text.dv", "this is not a DV file, but some text", "is not a DV file"},
        {"empty.dv", "", "is empty"},
        {"short.dv", std::string("\x1f\x07\x00\x3f", 4) + std::string(1000, '\0'),
         "holds no whole DV frame"},
        {"missing.dv", "", "No such file"},  // not written: the file is not there
        {"fifo.dv", "", "is a FIFO, not a regular file"},
        {"folder.dv", "", "is a folder, not a file"},
        {"unreadable.dv", "", "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const std::string path = dir.File(c.name);
        if (name == "fifo.dv") {
            // Opening a FIFO for reading normally blocks until a writer comes, so a deck that
            // simply opened the path would hang here.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else if (name == "folder.dv") {
            std::filesystem::create_directory(path);
        } else if (name == "unreadable.dv") {
            if (::geteuid() == 0) continue;  // permission bits do not stop the superuser
            // Copies a good tape, so the missing permission is the only thing wrong with it.
            std::filesystem::copy_file(tapePath, path);
            std::filesystem::permissions(path, std::filesystem::perms::none);
        } else if (name != "missing.dv") {
            std::ofstream(path, std::ios::binary) << c.content;
        }
        DeckSettings s = settings;
        s.tape = path;
        UseSettings(s);
        // The tape is loaded when the deck is made, so capturing has to begin before that.
        kt::window::DebugCapture debug;
        ComPtr<IBaseFilter> deck = MakeDeckFilter();
        const std::string& error = Deck(deck.Get()).deck().TapeError();
        // The message must name the file as well as the reason, since the path comes from settings
        // the user may have to correct.
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        ASSERT_FALSE(debug.Lines().empty());
        EXPECT_NE(debug.Lines().front().find("no cassette"), std::string::npos);
        EXPECT_EQ(PutMode(deck.Get(), ED_MODE_PLAY), HRESULT_FROM_WIN32(21));  // not ready
        // Stop asks nothing of a cassette and is accepted, while play is refused as not ready.
        EXPECT_EQ(PutMode(deck.Get(), ED_MODE_STOP), S_OK);
        EXPECT_EQ(Timecode(deck.Get()), 0u);
    }
}

// A recording that was cut off in the middle of a frame keeps its whole frames, and the rest is
// reported instead of making the tape unusable.
TEST_F(DeckTapes, PlaysTheWholeFramesOfATruncatedTape) {
    // Leaves a hundred frames and the first 5000 bytes of the next one.
    std::filesystem::resize_file(tapePath, 100 * formats::kDv525.frameBytes + 5000);
    kt::window::DebugCapture debug;
    ComPtr<IBaseFilter> deck = MakeDeckFilter();
    EXPECT_EQ(Deck(deck.Get()).deck().TapeFrames(), 100);
    ASSERT_FALSE(debug.Lines().empty());
    EXPECT_NE(debug.Lines().front().find("5000 bytes"), std::string::npos);
    EXPECT_EQ(PutMode(deck.Get(), ED_MODE_FF), S_OK);
    SimulatedClock::Advance(1000);
    // Winding stops on frame 99, the last whole frame, and not in the broken one.
    EXPECT_EQ(Timecode(deck.Get()), BcdOfFrame(plan, 99));
}

// The tape may also be an AVI file; its system, length and recorded timecode have to come out of
// the file's contents.
TEST_F(DeckTapes, PlaysDvAviFiles) {
    const struct {
        const char* file;
        bool is625;
        std::int64_t frames;
        // One BCD byte each for hours, minutes, seconds and frames. Frame 30 is one second at
        // thirty frames, but one second and five frames at 25, on tapes whose timecode begins at
        // ten minutes.
        DWORD timecodeAt30;
    } cases[] = {
        {"generated/ntsc_tape_dvgrab_type1.avi", false, 120, 0x00000100},  // 00:00:01;00
        {"generated/pal_tape_dvgrab_type2.avi", true, 60, 0x00100105},     // 00:10:01:05
        {"generated/pal_tape_ffmpeg_type2.avi", true, 60, 0x00100105},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        DeckSettings s = settings;
        s.tape = std::string(KT_TESTDATA_DIR) + "/" + c.file;
        UseSettings(s);
        ComPtr<IBaseFilter> deck = MakeDeckFilter();
        VirtualDeck& device = Deck(deck.Get()).deck();
        EXPECT_EQ(device.TapeError(), "");
        EXPECT_EQ(device.system().is625, c.is625);
        EXPECT_EQ(device.TapeFrames(), c.frames);
        EXPECT_EQ(PutMode(deck.Get(), ED_MODE_PLAY), S_OK);
        // Thirty-one ticks take 31 times 40 or 1240 ms in one system and about 1034.4 ms in the
        // other. One tick more than thirty is needed because the first shows frame 0.
        SimulatedClock::Advance(c.is625 ? 1240 : 1035);  // 31 ticks: frame 30
        EXPECT_EQ(Timecode(deck.Get()), c.timecodeAt30);
        PutMode(deck.Get(), ED_MODE_STOP);
    }
}

// With no tape configured, the deck makes its own and keeps it in the cache folder, which is
// pointed into the test's directory for the time being.
TEST_F(DeckTapes, HoldsTheDemoTapeWhenNoneIsConfigured) {
    const char* saved = std::getenv("XDG_CACHE_HOME");
    // Copies the value, because setenv may invalidate the pointer that getenv returned. After that
    // the pointer only tells whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    setenv("XDG_CACHE_HOME", dir.File("cache").c_str(), 1);
    DeckSettings s = settings;
    s.tape.clear();
    UseSettings(s);
    ComPtr<IBaseFilter> deck = MakeDeckFilter();
    VirtualDeck& device = Deck(deck.Get()).deck();
    EXPECT_EQ(device.TapeError(), "");
    // Compares with the plan instead of a fixed number, so the test follows the demo tape when its
    // plan changes.
    EXPECT_EQ(device.TapeFrames(), formats::tapeFrameCount(DemoTapePlan()));
    EXPECT_TRUE(std::filesystem::exists(dir.File("cache/kinetape/demo-tape-1.dv")));
    // Drop-frame timecode from zero: a seek by timecode lands on that timecode.
    std::vector<BYTE> seek = AtnSeekTo(0, 0, 10, 12);
    ASSERT_EQ(RawCommand(deck.Get(), seek), S_OK);
    // Ten seconds and twelve frames is frame 312, and it reads back as the same digits in BCD.
    EXPECT_EQ(Timecode(deck.Get()), 0x00001012u);
    // A variable that was not set before is removed again, since an empty value is not the same as
    // none.
    if (saved)
        setenv("XDG_CACHE_HOME", savedValue.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}

// Reads the settings twice, first from the registry alone and then with environment variables on
// top, which win where both give a value.
TEST(DeckSettingsTest, ReadFromTheRegistryStoreAndOverriddenByTheEnvironment) {
    TempDir dir;
    // Points the registry at a file of this test, so the user's own settings are neither read nor
    // changed. The null at the end undoes it.
    RegistryResetForTests(dir.File("registry").c_str());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kinetape\\VirtualDeck", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const auto set = [&](const char* name, const std::string& value) {
        // The size of a REG_SZ value includes the closing zero, hence the one added to the string
        // length.
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       DWORD(value.size() + 1));
    };
    set("Tape", "/tapes/holiday.dv");
    set("DeviceType", "Camera");
    set("RecordTape", "/tapes/out.dv");
    set("Faults", "drop@1000");
    RegCloseKey(key);

    DeckSettings s = ReadDeckSettings();
    EXPECT_EQ(s.tape, "/tapes/holiday.dv");
    EXPECT_EQ(s.kind, DeckKind::Camera);
    EXPECT_EQ(s.recordTape, "/tapes/out.dv");
    EXPECT_EQ(s.faults, "drop@1000");
    // Nothing was set for this one, so it shows the default: a deck is listed unless it is
    // switched off.
    EXPECT_TRUE(s.listed);

    setenv("KT_VIRTUAL_DECK_TAPE", "/elsewhere/tape.avi", 1);
    setenv("KT_VIRTUAL_DECK_TYPE", "vcr", 1);
    setenv("KT_VIRTUAL_DECK", "off", 1);
    // The variables are looked up on each call, so a change takes effect without a restart. The
    // type is given in lower case here and still recognised.
    s = ReadDeckSettings();
    EXPECT_EQ(s.tape, "/elsewhere/tape.avi");
    EXPECT_EQ(s.kind, DeckKind::Vcr);
    EXPECT_FALSE(s.listed);
    // The environment belongs to the whole process, so the variables must go before another test
    // reads its settings.
    unsetenv("KT_VIRTUAL_DECK_TAPE");
    unsetenv("KT_VIRTUAL_DECK_TYPE");
    unsetenv("KT_VIRTUAL_DECK");
    RegistryResetForTests(nullptr);
}

// Goes through the fault notation: a kind, an at sign and a position, then a count after x or a
// length after a plus sign.
TEST(DeckSettingsTest, ParsesFaults) {
    // Commas and semicolons both separate entries, and spaces around them are ignored.
    auto f = ParseDeckFaults("drop@2000x3; unplug@9000, blank@100+30 ,notimecode@5+2;nodate@7+1");
    ASSERT_TRUE(f) << f.status().message();
    EXPECT_EQ(f->drops, (std::vector<DeckFaults::Drop>{{2000, 3}}));
    EXPECT_EQ(f->cablePulledAtMs, 9000u);
    // The stretches stay in the order written, 100 before 5, and are not sorted by position.
    EXPECT_EQ(f->blanks, (std::vector<BlankStretch>{{100, 30, BlankKind::Unrecorded},
                                                    {5, 2, BlankKind::NoTimecode},
                                                    {7, 1, BlankKind::NoRecordingDate}}));
    EXPECT_TRUE(ParseDeckFaults(""));
    // A drop without a count loses a single frame.
    EXPECT_EQ(ParseDeckFaults("drop@5")->drops[0].frames, 1);
    // Covers missing and zero counts, a negative time, a missing and a surplus length, and an
    // unknown kind. The last one shows that a single bad entry makes the whole text fail, even
    // after a good one.
    for (const char* bad : {"drop", "drop@x3", "drop@5x0", "unplug@-1", "blank@4", "jam@5+1",
                            "blank@1+2+3", "drop@1,unplug@soon"}) {
        auto r = ParseDeckFaults(bad);
        EXPECT_FALSE(r) << bad;
        // The error message exists only when parsing failed, so it is looked at only then.
        if (!r) {
            EXPECT_NE(r.status().message().find("does not read"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kt::media::deck
