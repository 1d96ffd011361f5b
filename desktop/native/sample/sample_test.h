#pragma once
// The sample test: about one minute from the middle of a file encoded with
// exactly the settings the queue would use, timed and measured and scaled up
// to the whole file, and kept so that the page can compare a frame of it
// with the same frame of the source. One test runs at a time, and none while
// the queue encodes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/json_binding.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/state/app_state.h"

namespace qb::sample {

inline constexpr std::string_view queue_encoding_text =
    "The queue is encoding right now. Test a sample once it has finished: two encodes at once slow each other "
    "down, and the time measured would be wrong.";
inline constexpr std::string_view sample_running_text = "A sample is already being encoded.";
inline constexpr std::string_view length_unknown_text =
    "This file's length isn't known yet. Try again once it has finished scanning.";
inline constexpr std::string_view burn_in_left_out_note = "Burnt-in subtitles aren't in the sample.";
inline constexpr std::string_view no_sample_text = "This file has no sample. Test one first.";
inline constexpr std::string_view no_such_frame_text = "no such comparison frame";
inline constexpr std::string_view bad_side_text = "side must be \"before\" or \"after\"";

// What a sample test measured: the stretch it encoded, the sample's size and
// encode time and both scaled to the whole file, the source's size (none when
// it can't be read), where the comparison frames are, the sample's picture
// size (none when it couldn't be probed), the settings key and notes.
struct SampleTestResult {
    std::string path;
    std::int64_t start_ms = 0;
    std::int64_t len_ms = 0;
    std::int64_t duration_ms = 0;
    std::uint64_t sample_bytes = 0;
    std::uint64_t encode_ms = 0;
    std::uint64_t whole_file_bytes = 0;
    std::uint64_t whole_file_encode_ms = 0;
    std::optional<std::uint64_t> source_bytes;
    std::vector<std::int64_t> frame_offsets_ms;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::string settings_key;
    std::vector<std::string> notes;
};

constexpr auto json_keys(std::type_identity<SampleTestResult>) {
    using support::key;
    using R = SampleTestResult;
    return support::json_record<R>(
        "SampleTestResult", key("path", &R::path), key("start_ms", &R::start_ms), key("len_ms", &R::len_ms),
        key("duration_ms", &R::duration_ms), key("sample_bytes", &R::sample_bytes), key("encode_ms", &R::encode_ms),
        key("whole_file_bytes", &R::whole_file_bytes), key("whole_file_encode_ms", &R::whole_file_encode_ms),
        key("source_bytes", &R::source_bytes), key("frame_offsets_ms", &R::frame_offsets_ms), key("width", &R::width),
        key("height", &R::height), key("settings_key", &R::settings_key), key("notes", &R::notes));
}

// Tests the file's sample: what it measured, none when it was cancelled, or
// the reason it failed. Progress goes to the page as
// "compress:sample-progress".
std::expected<std::optional<SampleTestResult>, std::string> run_sample_test(state::AppState& state,
                                                                            const std::string& path);

// Raises the running test's cancel flag, if a test runs.
void cancel_sample_test(state::AppState& state);

// One comparison picture of the file's latest sample as PNG bytes: frame 0,
// 1 or 2, side "before" (the source shaped like the encode, at the sample's
// size) or "after" (the encoded sample).
std::expected<std::string, std::string> sample_frame_png(state::AppState& state, const std::string& path,
                                                         std::uint64_t frame, std::string_view side);

// The tool table later tests and frames use instead of the process's (tests).
void use_tools_for_samples(std::optional<tools::ToolPaths> tools);

}  // namespace qb::sample
