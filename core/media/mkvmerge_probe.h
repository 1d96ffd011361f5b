#pragma once
// Probing with mkvmerge -J, plus the narrow ffprobe runs that fill in what
// mkvmerge does not say: the file's length when it gives none, the bit rate
// of audio tracks without statistics tags, and the colour transfer and
// Dolby Vision record of HEVC, AV1 and VP9 video.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/media/media_model.h"
#include "core/support/cancel.h"

namespace qb::media {

// Probes `path` with mkvmerge. With `ffprobe` given, the length fall-back,
// the audio bit-rate run and the HDR pass run when needed; their failures
// are ignored. Errors are
// run_tool_json's for the mkvmerge run.
std::expected<ProbedFile, std::string> probe_with_mkvmerge(const std::string& path,
                                                           const std::filesystem::path& mkvmerge,
                                                           const std::optional<std::filesystem::path>& ffprobe,
                                                           const support::Cancel& cancel = {});

// The model of mkvmerge's JSON answer for `path`, before the ffprobe runs:
// video tracks have no colour transfer and no Dolby Vision record yet. Never
// fails.
ProbedFile probed_file_from_mkvmerge(const std::string& path, const nlohmann::json& root);

// mkvmerge answers a file it can't read with exit code 0 and a container
// marked "recognized": false (or "supported": false); that is an error, not
// an empty file. So is a recognised container whose track list came back
// empty: a file damaged right after its header reads that way, and writing
// it would give an empty file. None when the container is not marked so.
std::optional<std::string> unreadable_container_error(const nlohmann::json& root, const std::filesystem::path& mkvmerge,
                                                      const std::string& path);

// What the HDR run says about one video stream.
struct StreamHdrInfo {
    std::int64_t index = 0;
    std::string color_transfer{};
    std::optional<DoviConfig> dovi{};

    bool operator==(const StreamHdrInfo&) const = default;
};

// One record per element of ffprobe's "streams" array, skipping elements
// that are not objects or have no integer "index". Not an array: none.
std::vector<StreamHdrInfo> read_hdr_side_data(const nlohmann::json& streams);

// Whether any video track's codec names HEVC, AV1 or VP9 (the only codecs
// that carry HDR transfer data worth a second run).
bool needs_hdr_pass(const ProbedFile& file);

// Every video track takes the colour transfer and Dolby Vision record of the
// first stream whose index equals its track_index (an empty transfer and a
// missing record included); tracks without such a stream keep theirs.
void apply_hdr_info(ProbedFile& file, const std::vector<StreamHdrInfo>& streams);

// A file without a length takes the one of ffprobe's format record (the
// "format" member of its answer), when that states one; a file that has a
// length keeps it.
void apply_format_duration(ProbedFile& file, const nlohmann::json& root);

// "<width>x<height>" split at the first "x"; a side that is not a plain
// signed integer gives 0, a text without "x" gives 0 for both.
std::pair<std::int64_t, std::int64_t> parse_pixel_dimensions(const std::string& text);

}  // namespace qb::media
