/// A fake web browser for tests: a script that writes the arguments it was started with, one a
/// line, into a pipe the test reads, waiting a bounded time for it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kt::services::testing {

class FakeBrowser {
public:
    /// The script at folder/name and its pipe beside it.
    FakeBrowser(const std::string& folder, const std::string& name)
        : program_(folder + "/" + name), fifo_(folder + "/" + name + ".arguments") {
        ::mkfifo(fifo_.c_str(), 0600);
        std::ofstream(program_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                << fifo_ << "'\n";
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }
    const std::string& Program() const { return program_; }
    /// The command to register for http: the quoted program, an option and the placeholder.
    std::string Command() const { return "\"" + program_ + "\" --new-window \"%1\""; }

    /// The arguments of the one start of the browser, waiting at most 20 s for it (none when it
    /// did not start).
    std::vector<std::string> ArgumentsReceived() const {
        const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        std::string text;
        bool writerSeen = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) break;
            char buffer[4096];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
                writerSeen = true;
            } else if ((got == 0 && writerSeen) || (got < 0 && errno != EAGAIN)) {
                break;  // the browser closed its end
            }
        }
        ::close(fd);
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

private:
    std::string program_;
    std::string fifo_;
};

}  // namespace kt::services::testing
