#pragma once
// Probing with ffprobe: one run of "-show_format -show_streams", read into
// the media model.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/media/media_model.h"
#include "core/media/mp4_tracks.h"
#include "core/support/cancel.h"

namespace qb::media {

// The answer of that run, as JSON. Errors are run_tool_json's.
std::expected<nlohmann::json, std::string> run_ffprobe_probe(const std::string& path,
                                                             const std::filesystem::path& ffprobe,
                                                             const support::Cancel& cancel = {});

// Probes `path` with the ffprobe at `ffprobe`, and reads the track boxes of
// a file ffprobe reads as MP4. Errors are run_tool_json's.
std::expected<ProbedFile, std::string> probe_with_ffprobe(const std::string& path, const std::filesystem::path& ffprobe,
                                                          const support::Cancel& cancel = {});

// The model of ffprobe's JSON answer for `path`. Never fails: missing keys
// and values of other types take the readers' defaults, streams other than
// video, audio and subtitle are skipped. A track's name is its "title" tag;
// ffprobe does not read the name an MP4 track keeps in its own box, so a
// track without the tag takes the name of its box in `mp4_tracks` (as
// read_mp4_tracks reads them), where those boxes and the answer's streams
// match one for one in order and kind. Where they don't, no name is taken
// from the boxes.
ProbedFile probed_file_from_ffprobe(const std::string& path, const nlohmann::json& root,
                                    const std::optional<std::vector<Mp4Track>>& mp4_tracks = std::nullopt);

}  // namespace qb::media
