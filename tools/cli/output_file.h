/// An output file written under a temporary name and renamed into place once complete.
#pragma once

#include <memory>
#include <string>

#include "formats/riff_io.h"

namespace kt::cli {

/// Written beside its final name and renamed when complete, so the final name never holds a
/// half-written file, and an existing file is replaced only when asked.
class AtomicOutput {
public:
    /// Refuses a `path` that exists (unless `replace`) or is a directory, and creates the
    /// temporary file (".NAME.XXXXXX.part" in the same folder, mode 0666 less the umask).
    /// Until commit, an interrupt or termination signal removes the temporary file.
    static formats::Result<std::unique_ptr<AtomicOutput>> create(const std::string& path,
                                                                 bool replace);
    /// Removes the temporary file unless it was committed.
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    const std::string& path() const { return path_; }
    /// Where the writer writes.
    const std::string& tempPath() const { return temp_; }
    /// Renames the temporary file to the final name, never over a file that appeared
    /// meanwhile unless `replace` was given, and makes the rename durable.
    formats::Status commit();

private:
    AtomicOutput(std::string path, std::string temp, bool replace);
    std::string path_;
    std::string temp_;
    bool replace_;
    bool committed_ = false;
};

}  // namespace kt::cli
