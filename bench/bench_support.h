/// What the benchmarks share: where they write (under $TMPDIR, else the build folder), the test
/// tapes, peer processes run and measured (time, CPU time, peak memory), and medians.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

/// The folder the benchmarks write in: $TMPDIR when set, else bench-scratch in the build folder.
inline std::filesystem::path ScratchRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path root = tmp && *tmp ? std::filesystem::path(tmp) : KT_BENCH_SCRATCH;
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    return root;
}

/// A folder of this run under ScratchRoot(), removed with everything in it when it goes.
class RunDir {
public:
    explicit RunDir(const std::string& name)
        : path_(ScratchRoot() / ("kt-bench-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~RunDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    RunDir(const RunDir&) = delete;
    RunDir& operator=(const RunDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

/// The bytes of a file of the DV test material; empty, with the reason in *error, when it is
/// missing or empty.
inline std::vector<std::uint8_t> ReadTestTape(const std::string& name, std::string* error) {
    const std::string path = std::string(KT_TESTDATA_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.empty())
        *error = "the test tape " + path + " is missing (KT_TESTDATA_DIR names the folder)";
    return bytes;
}

/// One run of another program.
struct ProcessRun {
    bool ok = false;        ///< started and exited with status 0
    double seconds = 0;     ///< wall time from start to exit
    double cpuSeconds = 0;  ///< user and system time of the process
    long peakKiB = 0;       ///< its peak resident memory
    std::string error;      ///< why it failed
};

/// Runs argv (found on PATH), standard output to outPath, standard input and error closed to
/// /dev/null unless keepStderr.
inline ProcessRun RunProcess(const std::vector<std::string>& argv,
                             const std::string& outPath = "/dev/null", bool keepStderr = false) {
    ProcessRun run;
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (!keepStderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        run.error = argv[0] + " could not be started";
        return run;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        run.error = "lost " + argv[0];
        return run;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    run.cpuSeconds = secs(usage.ru_utime) + secs(usage.ru_stime);
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok) run.error = argv[0] + " failed";
    return run;
}

/// CPU time of the calling thread, in seconds.
inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
