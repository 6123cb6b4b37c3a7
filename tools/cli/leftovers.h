/// Unfinished captures left by a program that died while writing: found beside their names,
/// finished and given visible free names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt::cli {

/// What became of one leftover.
struct Leftover {
    std::string from;  ///< the hidden temporary file (".NAME.XXXXXX.part")
    std::string file;  ///< the name it has now; empty when it was removed
    std::int64_t frames = 0;
    bool finished = false;  ///< finished by repair (or finished already)
    std::string problem;    ///< why it was not finished, or why it was removed
};

/// The hidden temporary files AtomicOutput writes (".NAME.XXXXXX.part") in `folder` that no
/// live program holds, for NAME `name`, or for any NAME ending in ".avi" when `name` is empty;
/// sorted.
std::vector<std::string> FindLeftovers(const std::string& folder, const std::string& name);

/// Finishes every leftover FindLeftovers finds (as repair does) and renames it to the first
/// free name of its NAME in `folder` ("NAME", "NAME (2)" ...; from "NAME (2)" on when
/// `notItsOwnName`, for a capture about to take NAME). A leftover without a whole frame holds no
/// capture and is removed; one that is no DV AVI file is left as it is.
std::vector<Leftover> RecoverLeftovers(const std::string& folder, const std::string& name,
                                       bool notItsOwnName);

/// The line that tells what became of a leftover.
std::string DescribeLeftover(const Leftover& leftover);

}  // namespace kt::cli
