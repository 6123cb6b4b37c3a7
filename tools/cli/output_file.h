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
    /// temporary file (".NAME.XXXXXX.part" in the same folder, mode 0666 less the umask),
    /// locked (flock) while this object lives. Until commit, an interrupt or termination
    /// signal removes the temporary file, unless keepUnfinished was called.
    static formats::Result<std::unique_ptr<AtomicOutput>> create(const std::string& path,
                                                                 bool replace);
    /// Removes the temporary file unless it was committed or is kept.
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    /// The final name: after commit, the one the file got.
    const std::string& path() const { return path_; }
    /// Where the writer writes.
    const std::string& tempPath() const { return temp_; }
    /// From now on the temporary file holds what must not be lost (frames of a capture): no
    /// signal and no destruction removes it; uncommitted, it stays as a leftover that
    /// FindLeftovers finds.
    void keepUnfinished();
    /// Takes the lock again on the file now at tempPath() (a writer that replaced the file
    /// under that name, as the engine does, left the lock on the old one).
    void relock();
    /// Removes the temporary file after all, kept or not (it holds nothing worth keeping).
    void discard();
    /// Renames the temporary file to the final name and makes the rename durable. Without
    /// `replace`, a name taken meanwhile is left alone and the file takes the next free name
    /// ("NAME (2).avi", "NAME (3).avi" ...), which note() then tells.
    formats::Status commit();
    /// Empty, or the line telling that the file was kept under another name.
    const std::string& note() const { return note_; }

private:
    AtomicOutput(std::string path, std::string temp, bool replace, int lockFd);
    std::string path_;
    std::string temp_;
    bool replace_;
    int lockFd_;
    bool committed_ = false;
    bool keep_ = false;
    std::string note_;
};

/// The most " (N)" names tried for a file whose name is taken.
inline constexpr int kMaxFreeNames = 9999;

/// `path` for n 1, else its stem with " (n)" before the extension ("a/take (2).avi").
std::string FreeName(const std::string& path, int n);

/// Renames `from` to the first free name of `wanted`, FreeName(wanted, first, first + 1, ...),
/// never over an existing name; *used gets the name taken.
formats::Status RenameToFreeName(const std::string& from, const std::string& wanted,
                                 std::string* used, int first = 1);

/// A temporary file that no live AtomicOutput holds (its writer died).
bool IsUnlockedLeftover(const std::string& path);

}  // namespace kt::cli
