/// The files every opener of DV files must refuse with one clear error and without blocking:
/// a FIFO, a folder, an unreadable file, an empty file and a file of one damaged frame.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/dv_file.h"

namespace formats::testing {

struct RefusedFile {
    std::string what;
    std::string path;
    DvRefusal refusal;
    std::string message;  ///< what the one-line error says, after the path
};

/// Makes the files in `dir` (a folder of the test's own). `frameSource` is a raw DV file whose
/// first frame, cut short, makes the damaged one. The unreadable file is left out when the
/// test runs as the superuser, whom permission bits do not stop.
inline std::vector<RefusedFile> makeRefusedFiles(std::string dir, const std::string& frameSource) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::vector<RefusedFile> files = {
        {"a FIFO", dir + "/fifo.dv", DvRefusal::NotAFile, "is a FIFO, not a regular file"},
        {"a folder", dir + "/folder.dv", DvRefusal::NotAFile, "is a folder, not a file"},
        {"an unreadable file", dir + "/unreadable.dv", DvRefusal::CannotOpen, "Permission denied"},
        {"an empty file", dir + "/empty.dv", DvRefusal::Empty, "is empty"},
        {"one damaged frame", dir + "/damaged.dv", DvRefusal::NoWholeFrame,
         "holds no whole DV frame"},
    };
    ::mkfifo(files[0].path.c_str(), 0600);
    ::mkdir(files[1].path.c_str(), 0700);
    std::ifstream in(frameSource, std::ios::binary);
    std::string frame(std::istreambuf_iterator<char>(in), {});
    frame.resize(std::min<std::size_t>(frame.size(), 100000));  // cut inside frame 0
    std::ofstream(files[2].path, std::ios::binary) << frame;
    ::chmod(files[2].path.c_str(), 0);
    std::ofstream(files[3].path, std::ios::binary);
    std::ofstream(files[4].path, std::ios::binary) << frame;
    if (::geteuid() == 0) files.erase(files.begin() + 2);
    return files;
}

}  // namespace formats::testing
