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

#include <nlohmann/json.hpp>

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

// Tests the file's sample: the result object (path, window, sizes, times,
// whole-file figures, frame offsets, picture size, settings key, notes),
// JSON null when it was cancelled, or the reason it failed. Progress goes to
// the page as "compress:sample-progress".
std::expected<nlohmann::json, std::string> run_sample_test(state::AppState& state, const std::string& path);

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
