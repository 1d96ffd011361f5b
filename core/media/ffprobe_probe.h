#pragma once
// Probing with ffprobe: one run of "-show_format -show_streams", read into
// the media model, and a second, bounded one for audio tracks whose bit rate
// the file doesn't state.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// How far into a file the packets are read when an audio track's bit rate
// has to be measured: seconds of the whole file, every stream counted, so
// the read ends there even when a track has no packets at all.
inline constexpr std::string_view audio_measure_interval = "%+5";

// Every audio track without a bit rate takes one from `root`, an ffprobe
// answer: first the rate the stream whose index equals its track_index
// states (by audio_kbps), else the rate measured from the answer's packets
// (measured_audio_kbps). Tracks that have one keep it.
void apply_audio_bit_rates(ProbedFile& file, const nlohmann::json& root);

// When any audio track lacks a bit rate, one ffprobe run reads the stream
// headers and statistics tags and the packets of the file's first seconds,
// and apply_audio_bit_rates fills them in. A failed run changes nothing.
void fill_missing_audio_bit_rates(ProbedFile& file, const std::filesystem::path& ffprobe,
                                  const support::Cancel& cancel = {});

}  // namespace qb::media
