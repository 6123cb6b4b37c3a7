// Running kinetape-cli in tests: a private folder, the built program run with its output
// captured (and the environment adjusted), the dispatcher run in-process, and JSON read back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/cli/cli.h"

extern char** environ;

namespace kt::cli::support {

namespace fs = std::filesystem;

inline std::string testdata(const std::string& name) {
    return std::string(KT_TESTDATA_DIR) + "/" + name;
}

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "kt-cli-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }
    /// Names of the files in the folder, sorted (hidden ones included).
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

/// Changes to the program's environment: a value sets a variable, none removes it.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

/// Starts `program` with `args`, its output and errors going to files in `dir`. With
/// `limitSeconds`, the program is killed (SIGALRM) when it runs longer: a hang fails the test
/// instead of stalling it.
inline pid_t start(const std::vector<std::string>& args, const TempDir& dir,
                   const Environment& changes = {}, const std::string& program = KT_CLI_PATH,
                   unsigned limitSeconds = 0) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::none_of(changes.begin(), changes.end(),
                         [&](const auto& c) { return c.first == name; }))
            env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out = dir.file(".stdout"), err = dir.file(".stderr");
    if (limitSeconds > 0) {
        // An alarm set before exec stays with the program.
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
        ::alarm(limitSeconds);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

inline Outcome finish(pid_t pid, const TempDir& dir) {
    Outcome run;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readText(dir.file(".stdout"));
    run.err = readText(dir.file(".stderr"));
    fs::remove(dir.file(".stdout"));
    fs::remove(dir.file(".stderr"));
    return run;
}

inline Outcome cli(const std::vector<std::string>& args, const TempDir& dir,
                   const Environment& changes = {}) {
    return finish(start(args, dir, changes), dir);
}

/// The same command line through the dispatcher main() calls, in this process.
inline Outcome cliHere(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Outcome outcome;
    outcome.status = runCli(args, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

inline QJsonObject parseJson(const std::string& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                     << text;
    EXPECT_TRUE(doc.isObject()) << text;
    return doc.object();
}

inline std::string str(const QJsonValue& v) {
    return v.isNull() ? "null" : v.toString().toStdString();
}

/// `info --json FILE`, parsed; fails the test when the command fails.
inline QJsonObject info(const std::string& path, const TempDir& dir,
                        const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    const Outcome run = cli(args, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return parseJson(run.out);
}

inline std::vector<std::int64_t> sceneFrames(const QJsonObject& o) {
    std::vector<std::int64_t> frames;
    for (const auto& s : o["scenes"].toArray()) frames.push_back(s.toObject()["frame"].toInteger());
    return frames;
}

}  // namespace kt::cli::support
