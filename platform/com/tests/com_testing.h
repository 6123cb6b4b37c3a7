/// Shared helpers of the component-model tests: a private registry store per test,
/// running a program (the registration tool) with its output collected, and the
/// paths of the libraries built for the tests.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

extern char** environ;

namespace comtest {

inline std::string RealPath(const char* path) {
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? std::string(resolved) : std::string(path);
}

inline const std::string& TestServerPath() {
    static const std::string path = RealPath(KT_COM_TESTSERVER);
    return path;
}
inline const std::string& BadServerPath() {
    static const std::string path = RealPath(KT_COM_BADSERVER);
    return path;
}

struct RunResult {
    int exitCode = -1;   // -1 when the program did not exit normally
    std::string output;  // standard output and error together
};

/// Runs argv[0] with an argument vector (no shell), with KT_REGISTRY_DIR = store.
inline RunResult Run(const std::vector<std::string>& argv, const std::string& store) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KT_REGISTRY_DIR=", 16) != 0) env.emplace_back(*e);
    env.push_back("KT_REGISTRY_DIR=" + store);
    auto pointers = [](std::vector<std::string>& v) {
        std::vector<char*> p;
        for (auto& s : v) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args), envp = pointers(env);

    RunResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.output.append(buf, n);
    close(fds[0]);
    if (rc != 0) return result;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

/// Runs the registration tool on a library against the test's store.
inline RunResult RunRegsvr(std::vector<std::string> args, const std::string& store) {
    args.insert(args.begin(), KT_REGSVR);
    return Run(args, store);
}

/// Each test gets a registry store of its own in a fresh temporary folder.
class PrivateStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "kt-com-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        RegistryResetForTests(dir_.c_str());
    }
    void TearDown() override {
        RegistryResetForTests(nullptr);
        std::filesystem::remove_all(dir_);
    }

    std::string dir_;
};

}  // namespace comtest
