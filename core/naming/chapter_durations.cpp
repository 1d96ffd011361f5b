/*
 * Measures files that look like disc-rip titles and stores the results in a record list shared
 * behind a mutex. The name check comes first, then the file size and a cancellable ffprobe run
 * whose JSON reply is reduced to chapter lengths. The slow work is done before the lock is taken,
 * so concurrent probes wait on each other just for the final store.
 */
#include "core/naming/chapter_durations.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include "core/media/tool_json.h"
#include "core/naming/disc_rip_title.h"
#include "core/tools/tool_runner.h"

namespace qb::naming {

namespace {

// A decimal number of seconds written as text; the whole text must be the
// number.
std::optional<double> seconds_from_text(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string_view text = value.get_ref<const std::string&>();
    // from_chars takes no leading plus, so one is removed first. Trailing characters fail the end
    // check: "12.5" parses, "12.5s" doesn't.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double seconds = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return seconds;
}

std::int64_t saturating_milliseconds(double seconds) {
    const double value = std::round(seconds * 1000.0);
    // NaN fails both comparisons below and would reach the cast, which is undefined for it. The
    // upper literal rounds to 2^63 as a double, hence >= and not >.
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::vector<std::int64_t> chapter_lengths_from_reply(const nlohmann::json& reply) {
    std::vector<std::int64_t> lengths;
    if (!reply.is_object()) return lengths;
    auto chapters = reply.find("chapters");
    if (chapters == reply.end() || !chapters->is_array()) return lengths;
    for (const auto& chapter : *chapters) {
        // Both keys must be known to exist, because operator[] on a const object is undefined for
        // a missing key.
        if (!chapter.is_object() || !chapter.contains("start_time") || !chapter.contains("end_time")) continue;
        auto start = seconds_from_text(chapter["start_time"]);
        auto end = seconds_from_text(chapter["end_time"]);
        // Written as a negated "greater" so that NaN is dropped too. "0.0" to "300.3" gives
        // 300300.
        if (!start || !end || !(*end > *start)) continue;
        lengths.push_back(saturating_milliseconds(*end - *start));
    }
    return lengths;
}

bool looks_like_disc_rip_title(const std::string& path) { return naming::classify_disc_rip_title(path).has_value(); }

void probe_chapter_durations(ChapterProbes& probes, std::size_t index, const std::string& path,
                             const tools::ToolPaths& tools, const support::Cancel& cancel) {
    if (!looks_like_disc_rip_title(path)) return;
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    const std::uint64_t file_size = error ? 0 : static_cast<std::uint64_t>(size);
    std::optional<std::vector<std::int64_t>> lengths;
    if (tools.ffprobe) {
        // Cancellable, unlike the other JSON tool runs: a file the scan lost
        // must not keep its ffprobe running.
        auto output = tools::run_tool_cancellable(
            {.program = *tools.ffprobe, .args = {"-v", "quiet", "-print_format", "json", "-show_chapters", path}},
            cancel);
        if (output && output->exit_code == 0 && !output->killed_by_us) {
            if (auto reply = media::parse_tool_json(output->stdout_bytes)) lengths = chapter_lengths_from_reply(*reply);
        }
    }
    std::lock_guard lock(probes.mutex);
    // `records` must already hold an entry for `index`; at() throws otherwise.
    auto& record = probes.records.at(index);
    record.chapter_lengths_ms = std::move(lengths);
    record.file_size = file_size;
}

}  // namespace qb::naming
