/// kinetape-cli repair: finishes a DV AVI file whose writer never closed it.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/avi_repair.h"
#include "formats/dv_file.h"
#include "formats/riff_io.h"
#include "tools/cli/commands.h"
#include "tools/cli/json.h"
#include "tools/cli/leftovers.h"

namespace kt::cli {

namespace {

// Finishes DV AVI files in place and reports the outcome as text or as one JSON object. A folder
// goes wholly to RecoverLeftovers; a file name first has its hidden leftovers recovered, since one
// of them may take that name. Only then is the file itself opened: notAvi gives the reason to
// refuse it, and repairDvAvi does the work. The leftovers found are carried along in recovered and
// become lines of text or an array in the JSON.
constexpr OptionDef kOptions[] = {{"json"}};

constexpr std::string_view kSummary = "finish a DV AVI file whose writer never closed it";

constexpr std::string_view kHelp = R"help(usage: kinetape-cli repair [--json] FILE|FOLDER
Finishes, in place, a DV AVI file whose writer never closed it (a capture cut short by a
crash, a kill or a power cut): cuts off an incomplete last chunk, writes the indexes and
sets the sizes and counts in the headers. Every complete frame is kept. A file that is
already finished is left alone. Do not run it on a file that is still being written.

A capture killed before it was named is left hidden beside its name, as
".NAME.XXXXXX.part". Given the name it was to have (which need not exist) or the folder,
repair also finishes every such leftover that no running program holds and renames it to
the first free name of NAME ("NAME", "NAME (2)" ...), saying so; a leftover without a whole
frame is removed.

Options:
  --json  print JSON (keys: file, changed, frames, segments, dropped_bytes, recovered; for a
          folder: folder, recovered). recovered lists the leftovers (keys: from, file,
          frames, finished, problem)

Exit status: 0 repaired, or nothing to do (the file was already finished); 1 the file is
not an AVI file or cannot be repaired (it is left unchanged); 2 wrong usage.
)help";

/// Why `path` is no AVI file, or empty when it starts like one. Opened as the DV file opener
/// opens files, so a FIFO or a folder is refused without waiting.
std::string notAvi(const std::string& path) {
    auto source = formats::FileSource::open(path);
    if (!source) return source.status().message();
    if ((*source)->size() == 0) return path + " is empty";
    std::uint8_t head[formats::kDvProbeBytes] = {};
    // A file shorter than the buffer gives n its own size, so the read never asks for bytes past
    // the end.
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>((*source)->size(), sizeof head));
    if (auto s = (*source)->readAt(0, {head, n}); !s) return s.message();
    switch (formats::probeDvContainer({head, n})) {
        case formats::DvContainer::Avi:
            // The empty string stands for success: run goes on to the repair only when it gets
            // one.
            return {};
        case formats::DvContainer::RawDv:
            return path + " is raw DV, not an AVI file: there is nothing to repair";
        case formats::DvContainer::Unknown:
            break;
    }
    return path + " is not an AVI file";
}

// Adds one key to an object the caller has begun and still has to end. With no leftovers the value
// is an empty array, so the key is there in each report.
void writeRecovered(const std::vector<Leftover>& recovered, JsonWriter& j) {
    j.key("recovered").beginArray();
    for (const Leftover& l : recovered) {
        j.beginObject();
        j.key("from").value(l.from);
        // An empty name becomes null, so a reader of the JSON cannot take it for a file.
        if (l.file.empty())
            j.key("file").null();
        else
            j.key("file").value(l.file);
        j.key("frames").value(l.frames);
        j.key("finished").value(l.finished);
        j.key("problem").value(l.problem);
        j.endObject();
    }
    j.endArray();
}

int run(const ParsedArgs& args, Io& io) {
    // Read without a count check, so the operand must have been counted before run is called.
    const std::string& path = args.positional()[0];
    const bool json = args.has("json");
    std::error_code ec;
    // With ec the test does not throw: a path that cannot be examined counts as no folder and
    // takes the file route below.
    if (std::filesystem::is_directory(path, ec)) {
        const auto recovered = RecoverLeftovers(path, "", false);
        if (json) {
            JsonWriter j(io.out);
            j.beginObject();
            j.key("folder").value(path);
            writeRecovered(recovered, j);
            j.endObject();
            return kExitOk;
        }
        for (const Leftover& l : recovered) io.out << DescribeLeftover(l) << '\n';
        if (recovered.empty()) io.out << "no unfinished capture was left in " << path << '\n';
        return kExitOk;
    }
    // The leftovers of this name first: the name may be theirs to take.
    const std::filesystem::path wanted(path);
    // "tape.avi" has no parent and gives ".", while "caps/tape.avi" gives "caps".
    const std::string folder =
        wanted.has_parent_path() ? wanted.parent_path().string() : std::string(".");
    // symlink_status does not follow a link, so a dangling link counts as a name in use. The
    // answer is taken before the recovery, which may itself create the name; the test after it
    // needs the earlier state.
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    const auto recovered = RecoverLeftovers(folder, wanted.filename().string(), exists);
    // The name was free and leftovers were found, so there is no older file to repair. The JSON
    // keeps the keys of an ordinary repair, with zero counts; the real frame counts are in
    // recovered. Without leftovers control goes on, and notAvi reports why the path does not open.
    if (!exists && !recovered.empty()) {
        if (json) {
            JsonWriter j(io.out);
            j.beginObject();
            j.key("file").value(path);
            j.key("changed").value(false);
            j.key("frames").value(0);
            j.key("segments").value(0);
            j.key("dropped_bytes").value(0);
            writeRecovered(recovered, j);
            j.endObject();
        } else {
            for (const Leftover& l : recovered) io.out << DescribeLeftover(l) << '\n';
        }
        return kExitOk;
    }
    // In JSON the leftovers wait for the object at the end, so the output stays one document.
    if (!json)
        for (const Leftover& l : recovered) io.out << DescribeLeftover(l) << '\n';
    if (const std::string why = notAvi(path); !why.empty()) return io.fail(why);
    auto report = formats::repairDvAvi(path);
    if (!report) return io.fail(path + ": " + report.status().message());

    if (json) {
        JsonWriter j(io.out);
        j.beginObject();
        j.key("file").value(path);
        j.key("changed").value(report->changed);
        j.key("frames").value(report->frames);
        j.key("segments").value(report->segments);
        j.key("dropped_bytes").value(report->droppedBytes);
        writeRecovered(recovered, j);
        j.endObject();
    } else if (!report->changed) {
        io.out << path << " is already finished: nothing to do (" << report->frames << " frames)\n";
    } else {
        io.out << "repaired " << path << ": " << report->frames << " frames kept in "
               << report->segments << (report->segments == 1 ? " segment" : " segments");
        if (report->droppedBytes)
            io.out << "; cut off " << report->droppedBytes << " bytes of an incomplete chunk";
        io.out << '\n';
    }
    return kExitOk;
}

}  // namespace

const Command kRepairCommand = {"repair", kSummary, kHelp, kOptions, 1, 1, run};

}  // namespace kt::cli
