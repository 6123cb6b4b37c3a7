/// kinetape-cli: the command-line companion of Kinetape (make tapes, inspect and repair files).
#include <iostream>
#include <string>
#include <vector>

#include "platform/media/ffmpeg_log.h"
#include "tools/cli/cli.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // FFmpeg speaks through the debug output, never on standard error, whatever command runs.
    kt::media::RouteFfmpegLog();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = kt::cli::runCli(args, std::cout, std::cerr);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << kt::cli::kProgram << ": cannot write the output\n";
        return kt::cli::kExitFailure;
    }
    return status;
}
