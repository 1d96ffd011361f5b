#pragma once
// Probing with ffprobe: one run of "-show_format -show_streams", read into
// the media model.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/media/media_model.h"
#include "core/support/cancel.h"

namespace qb::media {

// The answer of that run, as JSON. Errors are run_tool_json's.
std::expected<nlohmann::json, std::string> run_ffprobe_probe(const std::string& path,
                                                             const std::filesystem::path& ffprobe,
                                                             const support::Cancel& cancel = {});

// Probes `path` with the ffprobe at `ffprobe`. Errors are run_tool_json's.
std::expected<ProbedFile, std::string> probe_with_ffprobe(const std::string& path, const std::filesystem::path& ffprobe,
                                                          const support::Cancel& cancel = {});

// The model of ffprobe's JSON answer for `path`. Never fails: missing keys
// and values of other types take the readers' defaults, streams other than
// video, audio and subtitle are skipped.
ProbedFile probed_file_from_ffprobe(const std::string& path, const nlohmann::json& root);

}  // namespace qb::media
