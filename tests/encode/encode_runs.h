#pragma once
// Running built argument fragments through the real ffmpeg on short clips
// made at test time, and reading the result back with ffprobe.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::encode::runs {

// One-second clips, 320x180 at 10 frames a second unless said otherwise.
std::filesystem::path clip_8bit();         // H.264 yuv420p
std::filesystem::path clip_10bit();        // H.264 yuv420p10le
std::filesystem::path clip_interlaced();   // 20 fields a second woven into 10 frames, top field first
std::filesystem::path clip_letterboxed();  // a 320x136 picture on 320x180, bars above and below
std::filesystem::path clip_anamorphic();   // 240x180 stored, pixels 4:3 wide (shows as 320x180)
// A second of audio in Matroska: noise of the given layout ("mono",
// "stereo", "5.1", "7.1") in the given codec ("aac", "ac3", "flac", "pcm_s16le").
std::filesystem::path audio_clip(const std::string& layout, const std::string& codec);

// Runs "ffmpeg -y -nostdin -v error <args>" and returns its stderr; a
// non-zero exit fails the calling test (and the text says why).
struct FfmpegRun {
    bool ok = false;
    std::string stderr_text;
};
FfmpegRun run_ffmpeg(const std::vector<std::string>& args);

// ffprobe's -show_streams -show_format JSON of a file.
nlohmann::json probe(const std::filesystem::path& file);
// The first stream of the type ("video", "audio") in a probe.
nlohmann::json first_stream(const nlohmann::json& probed, const std::string& type);

}  // namespace qb::encode::runs
