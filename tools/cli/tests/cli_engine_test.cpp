// kinetape-cli capture, snapshot and transmit through the engine on the virtual deck, run on the
// simulated clock as a user runs them, and where the program finds the engine.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/avi_reader.h"
#include "formats/dv_frame.h"
#include "formats/dv_packs.h"
#include "formats/tests/refused_files.h"
#include "tools/cli/tests/cli_test_support.h"

namespace kt::cli {
namespace {

using namespace kt::cli::support;

/// The virtual deck of the program under test has only what the test gives it; nothing of it
/// comes from the registry or lands in the user's cache.
Environment deckEnvironment(const TempDir& dir, Environment more = {}) {
    Environment env = {
        {"KT_VIRTUAL_DECK", "on"},       {"KT_VIRTUAL_DECK_TAPE", ""},
        {"KT_VIRTUAL_DECK_TYPE", "vcr"}, {"KT_VIRTUAL_DECK_RECORD", dir.file("deck-record.dv")},
        {"KT_VIRTUAL_DECK_FAULTS", ""},  {"XDG_CACHE_HOME", dir.file("cache")},
    };
    for (auto& change : more) {
        // The default of the same name goes before the change is added, so the program gets one
        // entry per name, and of two changes to one name the later wins.
        std::erase_if(env, [&](const auto& e) { return e.first == change.first; });
        env.push_back(std::move(change));
    }
    return env;
}

// Runs the program with the virtual deck's variables set; the tests call cli() directly for
// commands that need no deck, such as make-tape.
Outcome run(const std::vector<std::string>& args, const TempDir& dir, Environment more = {}) {
    return cli(args, dir, deckEnvironment(dir, std::move(more)));
}

/// Three shots over 90 frames: scene starts at tape frames 0, 40 and 70.
constexpr std::int64_t kTapeFrames = 90;
// The shots hold 40, 30 and 20 frames, which must add up to kTapeFrames. With the first timecode
// at 00:10:00:00 the whole tape stays within minute 10, which tapeFrameOf relies on.
const std::vector<std::string> kShots = {
    "--shot", "2004-05-06 12:34:56,40", "--shot",     "2004-05-06 12:41:07,30",
    "--shot", "2004-05-07 08:00:00,20", "--timecode", "00:10:00:00"};

std::string makeTape(const TempDir& dir, const std::string& name,
                     std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"make-tape"};
    args.insert(args.end(), kShots.begin(), kShots.end());
    // The caller's options come after the shared shots and before the file name, which stays the
    // last argument.
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir.file(name));
    const Outcome made = cli(args, dir);
    // EXPECT rather than ASSERT, since ASSERT can return only from a void function; after a
    // failure the path is still returned and the caller's own checks go on.
    EXPECT_EQ(made.status, 0) << made.err;
    return dir.file(name);
}

std::vector<std::vector<std::uint8_t>> framesOf(const std::string& avi) {
    auto reader = formats::DvAviReader::open(avi);
    EXPECT_TRUE(reader) << reader.status().message();
    std::vector<std::vector<std::uint8_t>> frames;
    // The failure is already recorded above; the empty result makes the caller's check of the
    // frame count fail before it indexes anything.
    if (!reader) return frames;
    for (std::int64_t n = 0; n < (*reader)->frameCount(); ++n) {
        // readFrame gets a buffer already sized to a whole frame, and each round makes a new one
        // because the last was moved into the list.
        std::vector<std::uint8_t> frame((*reader)->frameBytes());
        EXPECT_TRUE((*reader)->readFrame(n, frame));
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::int64_t tapeFrameOf(const QJsonValue& timecode) {
    const std::string t = str(timecode);  // 00:10:SS:FF
    // 525/60 timecode counts 30 frame numbers to the second, so 00:10:02:29 gives 2 * 30 + 29 =
    // 89, the last frame of the tape. Hours and minutes are ignored.
    return std::stoi(t.substr(6, 2)) * 30 + std::stoi(t.substr(9, 2));
}

// Captures the same tape once per AVI type and checks the result three ways: the JSON the capture
// prints, the bytes of the frames in the file, and what info reads back from it.
TEST(CliCapture, EveryFramePlayedGoesIntoTheFileOfTheTypeAskedFor) {
    TempDir dir;
    const std::string tape = makeTape(dir, "tape.avi");
    const auto tapeFrames = framesOf(tape);
    ASSERT_EQ(std::int64_t(tapeFrames.size()), kTapeFrames);
    for (const char* type : {"1", "2"}) {
        SCOPED_TRACE(std::string("Type ") + type);
        // Named without an extension: the program adds ".avi", as the checks below expect.
        const std::string output = dir.file(std::string("capture") + type);
        const Outcome captured =
            run({"capture", "--simulated", "--json", "--type", type, "--tape", tape, output}, dir);
        ASSERT_EQ(captured.status, 0) << captured.err;
        EXPECT_EQ(captured.err, "");
        const QJsonObject o = parseJson(captured.out);
        EXPECT_EQ(str(o["file"]), output + ".avi");
        EXPECT_EQ(o["avi_type"].toInt(), std::stoi(type));
        EXPECT_EQ(str(o["ended"]), "end_of_tape");
        EXPECT_EQ(o["dropped_frames"].toInt(), 0);

        // The tape starts as the graph runs: every frame from the first to the end.
        const std::int64_t first = tapeFrameOf(o["first_timecode"]);
        // A failure here does not end the test, so the checks below count from first; each then
        // still compares the right frames if the capture began late.
        EXPECT_EQ(first, 0);
        EXPECT_EQ(o["frames"].toInteger(), kTapeFrames - first);
        EXPECT_EQ(str(o["last_timecode"]), "00:10:02:29");
        EXPECT_EQ(str(o["first_recorded"]), "2004-05-06 12:34:56");
        EXPECT_EQ(str(o["last_recorded"]), "2004-05-07 08:00:00");
        // Scene starts are numbered within the capture, so tape frames 40 and 70 move down by the
        // number of frames missed at the start.
        EXPECT_EQ(sceneFrames(o), (std::vector<std::int64_t>{0, 40 - first, 70 - first}));
        const auto frames = framesOf(output + ".avi");
        // Must end the test on a mismatch, since the loop below indexes tapeFrames by the position
        // in this list.
        ASSERT_EQ(std::int64_t(frames.size()), kTapeFrames - first);
        for (std::size_t i = 0; i < frames.size(); ++i)
            ASSERT_EQ(frames[i], tapeFrames[std::size_t(first) + i]) << "frame " << i;

        // What the file says of itself agrees.
        const QJsonObject facts = info(output + ".avi", dir);
        EXPECT_EQ(facts["avi_type"].toInt(), std::stoi(type));
        EXPECT_FALSE(facts["audio"].isNull());
        EXPECT_TRUE(facts["closed"].toBool());
        // The capture reports its scenes itself and info works them out from the finished file;
        // the two must agree.
        EXPECT_EQ(sceneFrames(facts), sceneFrames(o));
    }
    // Nothing but the captures is left beside them.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"capture1.avi", "capture2.avi", "tape.avi"}));
}

TEST(CliCapture, StopsAtTheLengthAskedForAndCountsDroppedFrames) {
    TempDir dir;
    const std::string tape = makeTape(dir, "tape.avi");
    const struct {
        const char* name;
        std::vector<std::string> options;
        Environment deck;
        // 1.5 s of 525/60 is 1.5 * 30000 / 1001 = 44.96 frames, so 44 to 46 allows about one frame
        // either way. The drop case expects exactly 90 - 4 = 86.
        std::int64_t minFrames, maxFrames;
        int dropped;
        const char* ended;
    } cases[] = {
        {"frames.avi", {"--frames", "50"}, {}, 50, 50, 0, "length"},
        {"seconds.avi", {"--seconds", "1.5"}, {}, 44, 46, 0, "length"},
        // Frames go out from 2 s on (the deck settles for 2 s), the whole tape but the drops.
        {"drops.avi", {}, {{"KT_VIRTUAL_DECK_FAULTS", "drop@2800x4"}}, 86, 86, 4, "end_of_tape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"capture", "--simulated", "--json", "--tape", tape};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.file(c.name));
        const Outcome captured = run(args, dir, c.deck);
        ASSERT_EQ(captured.status, 0) << captured.err;
        const QJsonObject o = parseJson(captured.out);
        EXPECT_GE(o["frames"].toInteger(), c.minFrames);
        EXPECT_LE(o["frames"].toInteger(), c.maxFrames);
        // The count reported must be the count in the file, dropped frames included in neither.
        EXPECT_EQ(o["frames"].toInteger(), info(dir.file(c.name), dir)["frames"].toInteger());
        EXPECT_EQ(o["dropped_frames"].toInt(), c.dropped);
        EXPECT_EQ(str(o["ended"]), c.ended);
    }
    // The text summary says the same in a line.
    const Outcome text = run({"capture", "--simulated", "--frames", "20", "--type", "1", "--tape",
                              tape, dir.file("text")},
                             dir);
    ASSERT_EQ(text.status, 0) << text.err;
    // rfind with position 0 tests for a prefix, so the lines that follow the summary are left out
    // of the comparison. The time shown is 20 * 1001 / 30000 = 0.667 s.
    EXPECT_EQ(text.out.rfind("captured " + dir.file("text.avi") +
                                 ": AVI Type 1, 525/60 NTSC, 20 frames (00:00:00.667), 0 frames "
                                 "dropped\n",
                             0),
              0u)
        << text.out;
}

// Watches the output folder through the whole run: a capture that recorded too much and then
// copied the first 50 frames would create a second file name there, which the final listing alone
// could not show.
TEST(CliCapture, AFrameCountStopsTheCaptureRatherThanCuttingACopy) {
    TempDir dir;
    const std::string tape = makeTape(dir, "tape.avi");
    // The tape and the deck's own files stay in dir, so each event in this folder comes from the
    // output.
    TempDir work;
    // Nonblocking, so that the read loop below ends once the queued events are used up instead of
    // waiting for more.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // Added before the program starts, so its first file is not missed. IN_CREATE reports the
    // temporary file and IN_MOVED_TO the rename to the final name.
    ASSERT_GE(::inotify_add_watch(watch, work.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const Outcome captured = run(
        {"capture", "--simulated", "--json", "--frames", "50", "--tape", tape, work.file("fifty")},
        dir);
    ASSERT_EQ(captured.status, 0) << captured.err;
    EXPECT_EQ(parseJson(captured.out)["frames"].toInteger(), 50);
    EXPECT_EQ(info(work.file("fifty.avi"), dir)["frames"].toInteger(), 50);
    // Only the capture's own file was ever made: its temporary name, then its final one.
    std::vector<std::string> made;
    // The buffer is read as inotify_event records, so it needs their alignment.
    alignas(inotify_event) char events[8192];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
        for (char* p = events; p < events + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (e->len) made.push_back(e->name);
            // Records vary in length: len counts the name with its padding, which follows the
            // fixed part.
            p += sizeof(inotify_event) + e->len;
        }
    ::close(watch);
    // Two names at least, so that made[0] still exists after the final name is popped.
    ASSERT_GE(made.size(), 2u);
    EXPECT_EQ(made.back(), "fifty.avi");
    made.pop_back();
    for (const std::string& name : made) {
        // The temporary name may come up more than once, because the engine replaces the file
        // under it (see AtomicOutput::relock); a second name would be a copy.
        EXPECT_EQ(name, made[0]);
        EXPECT_EQ(name.rfind(".fifty.avi.", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 5), ".part") << name;
    }
}

TEST(CliCapture, KeepsExistingFilesUnlessForced) {
    TempDir dir;
    const std::string tape = makeTape(dir, "tape.avi");
    const std::string output = dir.file("take.avi");
    ASSERT_EQ(run({"capture", "--simulated", "--frames", "10", "--tape", tape, output}, dir).status,
              0);
    const std::string before = readText(output);
    // The engine deletes the file it is told to record into: it is never told the user's.
    for (const std::string& name : {output, dir.file("take")}) {
        // The second round gives the name without ".avi", so the refusal has to come from the name
        // with the extension added, not from the argument as typed.
        const Outcome refused =
            run({"capture", "--simulated", "--frames", "5", "--tape", tape, name}, dir);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("already exists (--force replaces it)"), std::string::npos);
    }
    // Compares the whole contents, so a file that was cut or rewritten by a refused run would
    // show.
    EXPECT_EQ(readText(output), before);
    const Outcome forced =
        run({"capture", "--simulated", "--force", "--frames", "5", "--tape", tape, output}, dir);
    ASSERT_EQ(forced.status, 0) << forced.err;
    // The first take held 10 frames, so 5 proves that the file was replaced.
    EXPECT_EQ(info(output, dir)["frames"].toInteger(), 5);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"take.avi", "tape.avi"}));
}

/// No capture in these tests runs for long: one that hangs is killed.
constexpr unsigned kChildLimitSeconds = 120;

/// Starts a capture of a camcorder's live picture, which never ends by itself, into
/// `work`/NAME (replacing what is there when `force`), and returns once frames are being
/// written, or once the program ended without writing (the test then fails on what it says).
pid_t startLiveCapture(const TempDir& dir, const TempDir& work, const std::string& tape,
                       const std::string& name, bool force = false) {
    // The watch is in place before the program starts, so a write cannot slip by between the start
    // and the first poll.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, work.path().c_str(), IN_MODIFY), 0);
    std::vector<std::string> args = {"capture", "--simulated", "--json", "--tape", tape};
    if (force) args.push_back("--force");
    args.push_back(work.file(name));
    // Only the deck type differs from the usual environment: "camera" replaces "vcr", and the
    // other defaults stay.
    const pid_t pid = start(args, dir, deckEnvironment(dir, {{"KT_VIRTUAL_DECK_TYPE", "camera"}}),
                            KT_CLI_PATH, kChildLimitSeconds);
    EXPECT_GT(pid, 0);
    // A process descriptor polls readable once the process has ended, so one poll can wait for a
    // write and for an early end together.
    const int exited = int(::syscall(SYS_pidfd_open, pid, 0));
    EXPECT_GE(exited, 0);
    // The first write is the file's header; wait until a few whole frames are in the capture's
    // temporary file (files of earlier captures in the folder do not count), so that a signal
    // sent now always meets a capture that holds frames.
    const auto holdsFrames = [&] {
        // The forms that take an error code do not throw when the program renames or removes a
        // file between the listing and the query.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(work.path(), error))
            if (entry.path().extension() == ".part" && entry.is_regular_file(error) &&
                entry.file_size(error) >= 4 * 144000)
                return true;
        return false;
    };
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kChildLimitSeconds);
    bool wrote = false;
    while (!wrote && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[] = {{watch, POLLIN, 0}, {exited, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is held at 0 or above because a negative timeout makes poll wait
        // without end. Both a timeout and an error leave the loop with wrote still false.
        if (::poll(fds, 2, int(std::max<std::int64_t>(left.count(), 0))) <= 0) break;
        if (fds[0].revents & POLLIN) {
            char events[4096];
            // Empties the queue, since poll would otherwise return at once for events already
            // seen. Their contents do not matter: the size of the file decides.
            while (::read(watch, events, sizeof events) > 0) {
            }
            wrote = holdsFrames();
        }
        // Asked after the write, so a program that wrote and ended in the same round is first
        // judged by its file.
        if (!wrote && (fds[1].revents & POLLIN)) break;  // the capture ended
    }
    EXPECT_TRUE(wrote) << "the capture ended before it wrote a frame";
    ::close(exited);
    ::close(watch);
    // The process is not waited for here, even after a failure; the caller passes the pid to
    // finish(), which collects its status and output.
    return pid;
}

TEST(CliCapture, EveryStopSignalStopsTheCaptureAndKeepsIt) {
    TempDir dir;
    const std::string tape = makeTape(dir, "tape.avi");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(::strsignal(signal));
        TempDir work;  // the folder watched holds only what the capture writes
        const pid_t pid = startLiveCapture(dir, work, tape, "live");
        ::kill(pid, signal);
        const Outcome run = finish(pid, dir);
        // A signal that took its default action would end the program with 128 plus its number, as
        // SIGKILL does in the leftover test; 0 shows that the capture took it as a request to
        // stop.
        ASSERT_EQ(run.status, 0) << run.err;
        const QJsonObject o = parseJson(run.out);
        EXPECT_EQ(str(o["ended"]), "interrupt");
        EXPECT_GT(o["frames"].toInteger(), 0);
        EXPECT_EQ(info(work.file("live.avi"), dir)["frames"].toInteger(), o["frames"].toInteger());
        // The single name shows that the temporary file was renamed and that no ".part" stayed
        // behind.
        EXPECT_EQ(work.names(), std::vector<std::string>{"live.avi"});
    }
}

TEST(CliCapture, ANameTakenWhileRecordingLeavesBothFiles) {
    TempDir dir;
    const std::string tape = makeTape(dir, "tape.avi");
    const struct {
        const char* what;
        // Puts something under the final name while the capture is still writing under its
        // temporary one.
        std::function<void(const std::string&)> take;
    } cases[] = {
        {"a file", [](const std::string& name) { std::ofstream(name) << "someone else's"; }},
        {"a dangling link", [](const std::string& name) { fs::create_symlink("nowhere", name); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        const pid_t pid = startLiveCapture(dir, work, tape, "live");
        // The program checked the name before it created its temporary file, and frames are in
        // that file by now, so it meets the taken name only when it commits. A dangling link
        // counts too: stat finds nothing behind it, yet a rename without replacing is refused.
        c.take(work.file("live.avi"));
        ::kill(pid, SIGINT);
        const Outcome run = finish(pid, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        const QJsonObject o = parseJson(run.out);
        EXPECT_EQ(str(o["file"]), work.file("live (2).avi"));
        EXPECT_NE(run.err.find("kept as " + work.file("live (2).avi")), std::string::npos)
            << run.err;
        EXPECT_EQ(info(work.file("live (2).avi"), dir)["frames"].toInteger(),
                  o["frames"].toInteger());
        // The list is in byte order, where the space of "live (2).avi" comes before the dot of
        // "live.avi".
        EXPECT_EQ(work.names(), (std::vector<std::string>{"live (2).avi", "live.avi"}));
        // is_symlink looks at the link itself, so this tells the two cases apart and also proves
        // that the link was not replaced by a file.
        if (fs::is_symlink(work.file("live.avi")))
            EXPECT_EQ(fs::read_symlink(work.file("live.avi")), "nowhere");
        else
            EXPECT_EQ(readText(work.file("live.avi")), "someone else's");
    }
}

TEST(CliCapture, WhatAKilledCaptureLeftIsFinishedAndNamedByTheNextCaptureOrRepair) {
    TempDir dir;
    const std::string tape = makeTape(dir, "tape.avi");
    // Shared by the cases on purpose: the files kept by one are still there for the next, which is
    // why the expected numbers rise from 2 to 4. The order of the cases therefore matters.
    TempDir work;
    const struct {
        const char* finder;
        std::vector<std::string> args;  // the command that finds the leftover
        const char* kept;               // the name the leftover gets
    } cases[] = {
        // The capture takes its own name: the leftover gets the next.
        {"capture",
         {"capture", "--simulated", "--frames", "5", "--tape", tape, work.file("live")},
         "live (2).avi"},
        {"repair NAME", {"repair", work.file("live.avi")}, "live (3).avi"},
        {"repair FOLDER", {"repair", work.path().string()}, "live (4).avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.finder);
        // Forced, because from the second case on live.avi exists, made by the capture of the
        // first.
        const pid_t pid = startLiveCapture(dir, work, tape, "live", true);
        ::kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so neither the signal handler nor the destructor of
        // AtomicOutput runs. The kernel drops the lock with the process, which is what marks the
        // file as a leftover. The status is 128 + 9 = 137.
        ASSERT_EQ(finish(pid, dir).status, 128 + SIGKILL);
        const Outcome found = run(c.args, dir);
        ASSERT_EQ(found.status, 0) << found.err;
        // Both streams are searched, so the test does not depend on where a command prints its
        // line about the leftover.
        const std::string said = found.err + found.out;
        EXPECT_NE(said.find("an unfinished capture a stopped program left; finished it ("),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("kept it as " + work.file(c.kept)), std::string::npos) << said;
        const QJsonObject kept = info(work.file(c.kept), dir);
        // The killed writer could not finish its file, so closed here means that the finding
        // command repaired it before the rename.
        EXPECT_TRUE(kept["closed"].toBool());
        EXPECT_GT(kept["frames"].toInteger(), 0);
        for (const std::string& name : work.names())
            EXPECT_FALSE(name.ends_with(".part")) << name << " is still hidden";
    }
    // live.avi is still the 5-frame take of the first case: the forced captures after it were
    // killed before they could replace it, and both repairs chose free names beside it.
    EXPECT_EQ(info(work.file("live.avi"), dir)["frames"].toInteger(), 5);
}

/// Files larger than `bytes` cannot be written by the programs started while it lives (the
/// kernel answers EFBIG, as a full disk answers ENOSPC).
class FileSizeLimit {
public:
    // Resource limits and ignored signals are inherited by child processes, so setting both here
    // in the test process is enough to bind the program it starts.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, SIG_IGN);  // a write past it fails instead of killing the writer
        // Lowers the soft limit alone. Lowering the hard limit as well would keep an unprivileged
        // process from raising it again in the destructor.
        const rlimit limit{bytes, before_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &before_); }

private:
    rlimit before_{};
};

// Tells three causes of silence apart: a gap in the signal that the capture must sit out, a lost
// device, and a file that can no longer grow. In each case the frames written so far must be
// readable and counted correctly.
TEST(CliCapture, EndsAsTheDeviceAndTheWriterSayNotWhenTheFileStopsGrowing) {
    TempDir dir;
    constexpr std::int64_t kFrames = 300;  // ten seconds; frames go out from about 2.3 s
    const std::string tape = dir.file("long.avi");
    ASSERT_EQ(cli({"make-tape", "--shot", "2004-05-06 12:34:56,300", tape}, dir).status, 0);
    const struct {
        const char* name;
        const char* faults;
        rlim_t fileLimit;  // 0: none
        int status;
        const char* ended;
        const char* said;  // on standard error
    } cases[] = {
        // Two seconds without a frame: the capture goes on and counts them.
        {"dropout.avi", "drop@4000x60", 0, 0, "end_of_tape", ""},
        {"unplugged.avi", "unplug@6000", 0, 1, "device_lost",
         "the DV device was lost (a pulled cable, or the camcorder switched off); the "},
        {"full.avi", "", 3'000'000, 1, "write_failed",
         "cannot write the capture: the file is too large for the file system; the "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = dir.file(c.name);
        // The limit lives only while the program is being started; the child keeps what it
        // inherited, while the test process is back to its own limit before it waits and reads the
        // results.
        const pid_t pid = [&] {
            std::optional<FileSizeLimit> limit;
            if (c.fileLimit) limit.emplace(c.fileLimit);
            return start({"capture", "--simulated", "--json", "--tape", tape, output}, dir,
                         deckEnvironment(dir, {{"KT_VIRTUAL_DECK_FAULTS", c.faults}}), KT_CLI_PATH,
                         kChildLimitSeconds);
        }();
        const Outcome run = finish(pid, dir);
        ASSERT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        const QJsonObject o = parseJson(run.out);
        EXPECT_EQ(str(o["ended"]), c.ended);
        const std::int64_t frames = o["frames"].toInteger();
        EXPECT_GT(frames, 0);
        // Every frame counted is in the file, which the reader reads to its last frame.
        const QJsonObject facts = info(output, dir);
        // The report must not count a frame that failed to reach the disk, so the number comes
        // from the file as a second source.
        EXPECT_EQ(facts["frames"].toInteger(), frames);
        const std::int64_t first = tapeFrameOf(o["first_timecode"]);
        if (std::string(c.ended) == "end_of_tape") {
            EXPECT_EQ(o["dropped_frames"].toInt(), 60);
            // Frames kept and frames dropped add up to the whole tape: with first at 0, 240 frames
            // are written and 60 counted as dropped, about two seconds.
            EXPECT_EQ(frames + 60, kFrames - first);
            EXPECT_TRUE(facts["closed"].toBool());
        } else {
            // Shows that the capture ended more than 30 frames, about a second, before the tape
            // did. A 525/60 frame takes 120,000 bytes, so the limit of 3,000,000 leaves room for
            // fewer than 25 of the 300.
            EXPECT_LT(frames, kFrames - first - 30);
        }
        if (c.fileLimit) {
            // Once there is room, repair finishes it with every frame.
            const Outcome repaired = cli({"repair", "--json", output}, dir);
            ASSERT_EQ(repaired.status, 0) << repaired.err;
            // The same number as before the repair: finishing the file must not cost a frame.
            EXPECT_EQ(parseJson(repaired.out)["frames"].toInteger(), frames);
        }
    }
}

TEST(CliEngineCommands, FailuresAreOneLineAndLeaveNothing) {
    TempDir dir;
    const std::string tape = makeTape(dir, "tape.avi");
    const std::string raw = makeTape(dir, "raw.dv");
    const std::string out = dir.file("out.avi"), still = dir.file("still.bmp");
    // Taken once the tapes are made, so the comparison at the end sees just what the failing
    // commands added or removed.
    const std::vector<std::string> fixtures = dir.names();
    // Replaces the default "on" of deckEnvironment, so the program finds no deck.
    const Environment noDeck = {{"KT_VIRTUAL_DECK", "0"}};
    const struct {
        std::vector<std::string> args;
        Environment deck;
        // 1 where the command was understood but could not be carried out, 2 where the arguments
        // themselves are refused.
        int status;
        const char* reason;
    } cases[] = {
        {{"capture", "--simulated", "--tape", tape, out}, noDeck, 1, "no DV device found"},
        {{"snapshot", "--simulated", "--tape", tape, still}, noDeck, 1, "no DV device found"},
        {{"transmit", "--simulated", "--tape", tape, tape}, noDeck, 1, "no DV device found"},
        {{"capture", "--simulated", "--tape", dir.file("none.dv"), out}, {}, 1, "--tape: "},
        {{"capture", "--frames", "0", out}, {}, 2, "--frames 0: give a whole number from 1"},
        {{"capture", "--frames", "5", "--seconds", "1", out}, {}, 2, "give one of --frames"},
        {{"capture", "--seconds", "1.2345", out}, {}, 2, "--seconds 1.2345"},
        {{"capture", "--type", "3", out}, {}, 2, "--type 3: give 1 or 2"},
        {{"snapshot", dir.file("still.png")}, {}, 2, "cannot tell the format"},
        {{"snapshot", "--timecode", "00:00:61:00", still}, {}, 2, "--timecode 00:00:61:00"},
        {{"snapshot", "--width", "0", still}, {}, 2, "--width 0"},
        {{"snapshot", "--quality", "80", still}, {}, 2, "applies to JPEG files only"},
        {{"transmit", "--simulated", "--tape", tape, raw}, {}, 1, "is raw DV"},
        {{"transmit", "--simulated", dir.file("none.avi")}, {}, 1, "No such file"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome failed = run(c.args, dir, c.deck);
        EXPECT_EQ(failed.status, c.status);
        EXPECT_EQ(failed.out, "");
        // Exactly one line break: a single message, with no usage text or second error after it.
        EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
        EXPECT_NE(failed.err.find(c.reason), std::string::npos) << failed.err;
    }
    // Checked once after all the cases; an output or a ".part" file left by any of them shows
    // here.
    EXPECT_EQ(dir.names(), fixtures);
}

// Crosses each command that reads a DV file with each kind of file that must be refused, and
// expects one line that names the file and the particular reason.
TEST(CliEngineCommands, EveryCommandRefusesFilesItCannotReadWithoutWaiting) {
    TempDir dir;
    const auto files =
        formats::testing::makeRefusedFiles(dir.path().string(), testdata("generated/ntsc_tape.dv"));
    const std::string out = dir.file("out.avi"), still = dir.file("still.bmp");
    const std::vector<std::string> fixtures = dir.names();
    const struct {
        std::vector<std::string> args;  // the file goes where "FILE" stands
        const char* damagedReason;      // what one damaged frame is called, when not the usual
    } commands[] = {
        {{"info", "FILE"}, nullptr},
        {{"repair", "FILE"}, "is raw DV, not an AVI file"},
        {{"capture", "--simulated", "--tape", "FILE", out}, nullptr},
        {{"snapshot", "--simulated", "--tape", "FILE", still}, nullptr},
        {{"transmit", "--simulated", "FILE"}, nullptr},
        {{"scan", "FILE"}, nullptr},
        {{"catalogue", "FILE"}, nullptr},
    };
    for (const auto& command : commands) {
        for (const auto& f : files) {
            // A FIFO must be refused, not waited on: the program runs under a time limit, so a
            // wait shows as a killed run rather than a stalled test.
            std::vector<std::string> args = {"--signal=KILL", "120", KT_CLI_PATH};
            // The arguments belong to timeout: its options, then the program and the program's own
            // arguments with the file put in the place of "FILE".
            for (const std::string& a : command.args) args.push_back(a == "FILE" ? f.path : a);
            SCOPED_TRACE(command.args[0] + " on " + f.what);
            // A folder is what repair looks through for killed captures (tested with them).
            if (command.args[0] == "repair" && std::filesystem::is_directory(f.path)) continue;
            // timeout is started in place of the program. A run it has to kill does not end with
            // status 1, so the check below fails for a command that waits.
            const Outcome failed =
                finish(start(args, dir, deckEnvironment(dir), "/usr/bin/timeout"), dir);
            // A command's own wording is accepted for the damaged file alone; the other refusals
            // must carry f.message whichever command meets them.
            const bool damaged = f.refusal == formats::DvRefusal::NoWholeFrame;
            const std::string reason =
                damaged && command.damagedReason ? command.damagedReason : f.message;
            EXPECT_EQ(failed.status, 1) << failed.err;
            EXPECT_EQ(failed.out, "");
            EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
            EXPECT_NE(failed.err.find(f.path), std::string::npos) << failed.err;
            EXPECT_NE(failed.err.find(reason), std::string::npos) << failed.err;
            // The general phrase would hide which of the reasons applied, so it must not appear
            // even beside the right one.
            EXPECT_EQ(failed.err.find("is not a DV file"), std::string::npos) << failed.err;
        }
    }
    EXPECT_EQ(dir.names(), fixtures);
}

/// Width and height of a baseline JPEG, from its SOF0 segment.
std::pair<int, int> jpegSize(const std::string& bytes) {
    // Starts behind the two bytes of the start marker. The bound keeps at + 8, the furthest byte
    // read below, inside the string, so a file that is cut short ends the loop.
    for (std::size_t at = 2; at + 9 < bytes.size();) {
        const auto b = [&](std::size_t i) { return int(std::uint8_t(bytes[i])); };
        // Segments follow one another without a gap, so any other byte here means that this is no
        // chain of segments; {0, 0} then fails the caller's comparison.
        if (b(at) != 0xFF) return {0, 0};
        const int marker = b(at + 1), length = b(at + 2) << 8 | b(at + 3);
        // Behind the marker and the length comes one byte of sample precision, then the height at
        // at + 5 and the width at at + 7, both big-endian; the pair is returned width first.
        if (marker == 0xC0) return {b(at + 7) << 8 | b(at + 8), b(at + 5) << 8 | b(at + 6)};
        // The length counts its own two bytes but not the marker, hence the 2: a segment of length
        // 16 at offset 2 leads on to offset 20.
        at += 2 + std::size_t(length);
    }
    return {0, 0};
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    // Each byte goes through uint8_t first, since a signed char of 0xD0 would be extended to
    // 0xFFFFFFD0 and spoil the higher bytes. D0 02 00 00 gives 208 + 512 = 720.
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

TEST(CliSnapshot, SavesTheStillAsBmpOrJpegOfTheSizeAskedFor) {
    TempDir dir;
    const std::string ntsc = makeTape(dir, "ntsc.avi");
    const std::string pal = dir.file("pal.dv");
    ASSERT_EQ(
        cli({"make-tape", "--system", "pal", "--shot", "2010-02-16 21:36:28,30", pal}, dir).status,
        0);
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string tape;
        bool jpeg;
        // The size expected in the file. Without size options it is that of the DV picture, and
        // pal.bmp, which sets the width alone, keeps the full 576 lines.
        int width, height;
        const char* timecode;  // what the deck reads at the still; "" for any
    } cases[] = {
        {"whole.bmp", {}, ntsc, false, 720, 480, ""},
        {"located.jpg",
         {"--timecode", "00:00:01:10", "--width", "160", "--height", "120"},
         ntsc,
         true,
         160,
         120,
         "00:10:01:10"},
        {"other.jpeg",
         {"--format", "jpeg", "--quality", "40", "--deinterlace"},
         ntsc,
         true,
         720,
         480,
         ""},
        {"pal.bmp", {"--width", "121"}, pal, false, 121, 576, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::vector<std::string> args = {"snapshot", "--simulated", "--json", "--tape", c.tape};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path);
        const Outcome shot = run(args, dir);
        ASSERT_EQ(shot.status, 0) << shot.err;
        const QJsonObject o = parseJson(shot.out);
        EXPECT_EQ(str(o["format"]), c.jpeg ? "jpeg" : "bmp");
        if (*c.timecode) {
            // located.jpg asks for 00:00:01:10 and expects 00:10:01:10, because the timecode on
            // that tape begins at 00:10:00:00.
            EXPECT_EQ(str(o["tape_timecode"]), c.timecode);
        }
        const std::string bytes = readText(path);
        if (c.jpeg) {
            // Ends the test on a file too short to hold the start marker, before anything reads
            // into it.
            ASSERT_GT(bytes.size(), 4u);
            EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
            EXPECT_EQ(jpegSize(bytes), std::make_pair(c.width, c.height));
        } else {
            // BMP rows are padded to a multiple of 4 bytes. The width of 121 makes that count: 363
            // bytes of pixels become a stride of 364, while 720 pixels fill 2160 bytes exactly.
            const std::uint32_t stride = (std::uint32_t(c.width) * 3 + 3) / 4 * 4;
            // 54 is the 14-byte file header plus the 40-byte information header; pal.bmp comes to
            // 54 + 364 * 576 = 209,718 bytes. Ending the test here also protects the reads at
            // fixed offsets below.
            ASSERT_EQ(bytes.size(), 54 + stride * std::uint32_t(c.height));
            EXPECT_EQ(bytes.substr(0, 2), "BM");
            EXPECT_EQ(le32(bytes, 18), std::uint32_t(c.width));
            // A positive height means that the rows are stored from the bottom up; a top-down file
            // would hold a negative number and fail here.
            EXPECT_EQ(le32(bytes, 22), std::uint32_t(c.height));
            EXPECT_EQ(le32(bytes, 34), stride * std::uint32_t(c.height));
            // A picture, not a blank frame.
            EXPECT_NE(bytes.find_first_not_of('\0', 54), std::string::npos);
        }
    }
    // The deck cannot locate on 625/50 tape: nothing is written.
    const Outcome refused = run(
        {"snapshot", "--simulated", "--timecode", "00:00:00:10", "--tape", pal, dir.file("no.bmp")},
        dir);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("cannot locate 00:00:00:10"), std::string::npos) << refused.err;
    // The path was given on the command line, so this shows that the refusal came before an output
    // file was left there.
    EXPECT_FALSE(fs::exists(dir.file("no.bmp")));
}

// Sends a Type 1 and then a Type 2 file to the same record tape, and reads that tape back as a
// plain file.
TEST(CliTransmit, AFileLandsOnTheRecordTapeFrameForFrame) {
    TempDir dir;
    const std::string tape = makeTape(dir, "cassette.avi");
    const std::string type1 = makeTape(dir, "send.avi", {"--type", "1"});
    const std::string record = dir.file("recorded.dv");
    const Outcome sent = run(
        {"transmit", "--simulated", "--json", "--tape", tape, "--tape-out", record, type1}, dir);
    ASSERT_EQ(sent.status, 0) << sent.err;
    const QJsonObject o = parseJson(sent.out);
    EXPECT_EQ(o["avi_type"].toInt(), 1);
    EXPECT_EQ(o["frames_sent"].toInteger(), kTapeFrames);
    // What the program sent and what the deck recorded are separate counts; both must cover the
    // whole file, so a frame lost between them would show.
    EXPECT_EQ(o["recorded_frames"].toInteger(), kTapeFrames);
    EXPECT_EQ(str(o["record_tape"]), record);
    EXPECT_EQ(str(o["ended"]), "end_of_file");

    // The record tape is raw DV: the file's frames, one after another.
    std::string expected;
    for (const auto& frame : framesOf(type1)) expected.append(frame.begin(), frame.end());
    // The comparison is byte for byte, so a frame that was lost, repeated or changed on the way
    // fails it.
    EXPECT_EQ(readText(record), expected);

    // A Type 2 file goes the same way; the deck appends it.
    const std::string type2 = makeTape(dir, "send2.avi", {"--type", "2"});
    const Outcome again =
        run({"transmit", "--simulated", "--tape", tape, "--tape-out", record, type2}, dir);
    ASSERT_EQ(again.status, 0) << again.err;
    // Compares the complete output, so an extra line or a wrong count in the text summary shows.
    EXPECT_EQ(again.out, "sent " + type2 + ": AVI Type 2, 525/60, 90 frames; the virtual deck " +
                             "recorded 90 frames onto " + record + "\n");
    // Both files hold 90 frames of equal size, so appending doubles the 10,800,000 bytes of the
    // first run, while a deck that started the tape over would leave the size as it was.
    EXPECT_EQ(readText(record).size(), 2 * expected.size());
}

// Runs the same scan with the program in its build folder and with a copy elsewhere. The first
// must find the engine's classes without any setup, the second must not reach back into the build
// tree for them.
TEST(CliClasses, TheBuildTreeStoreServesOnlyTheProgramOfThatTree) {
    TempDir dir;
    // No store named, and a user whose own store is empty.
    const Environment user = {{"KT_REGISTRY_DIR", std::nullopt},
                              {"HOME", dir.file("home")},
                              {"XDG_CONFIG_HOME", dir.file("home/.config")}};
    const std::string file = testdata("generated/ntsc_tape_dvgrab_type1.avi");
    const Outcome built = cli({"scan", file}, dir, user);
    EXPECT_EQ(built.status, 0) << built.err;
    // The build-tree run is checked by its output too, so that a scan that ended well without
    // reading the file would not pass.
    EXPECT_NE(built.out.find("撮影\n"), std::string::npos);

    const std::string copy = dir.file("kinetape-cli");
    // Only the program is copied, without the store beside it, and the environment is the same, so
    // the place it runs from is the one difference between the two runs.
    fs::copy_file(KT_CLI_PATH, copy);
    fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
    const Outcome copied = finish(start({"scan", file}, dir, user, copy), dir);
    EXPECT_EQ(copied.status, 1);
    // The message must name the class as not registered; a copy that failed to start for some
    // other reason would not satisfy the test.
    EXPECT_NE(copied.err.find("cannot create the media inspector: the class is not registered"),
              std::string::npos)
        << copied.err;
}

}  // namespace
}  // namespace kt::cli
