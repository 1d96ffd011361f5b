#pragma once
// A step of a scan, per file: the chapter lengths and the size of a file
// that looks like a title of a ripped disc, which the disc-rip analysis
// needs besides the names. Other files pass through untouched and cost no
// tool run.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"

namespace qb::naming {

struct ChapterProbe {
    // Length of each usable chapter in milliseconds, in the tool's order;
    // none when not measured (an empty list: measured, nothing usable).
    std::optional<std::vector<std::int64_t>> chapter_lengths_ms{};
    // The probed duration; set when the record is made, never changed here.
    std::int64_t duration_ms = 0;
    // 0 until measured.
    std::uint64_t file_size = 0;

    bool operator==(const ChapterProbe&) const = default;
};

// One record per batch file, in batch order, behind one lock.
struct ChapterProbes {
    std::mutex mutex;
    std::vector<ChapterProbe> records;
};

// Measures the file at `index` when it is a disc-rip title: its size (0 when
// unreadable) and, with ffprobe, its chapter lengths. The ffprobe run stops
// when `cancel` answers true (the scan lost the file); a failed run leaves
// the lengths absent. Writes the record under the lock; reports nothing.
void probe_chapter_durations(ChapterProbes& probes, std::size_t index, const std::string& path,
                             const tools::ToolPaths& tools, const support::Cancel& cancel);

// The usable chapters of an ffprobe "-show_chapters" reply, in order: an
// object whose "start_time" and "end_time" are texts of seconds with the end
// after the start; each length rounded to whole milliseconds (halves away
// from zero, saturated). Not an object or no "chapters" array: empty.
std::vector<std::int64_t> chapter_lengths_from_reply(const nlohmann::json& reply);

// Whether the file's name and folders mark it as a title of a disc rip.
bool looks_like_disc_rip_title(const std::string& path);

}  // namespace qb::naming
