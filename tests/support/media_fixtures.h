#pragma once
// Small media files made at test time with the real tools (ffmpeg, mkvmerge,
// mkvextract) and our PGS writer. Nothing binary is committed.
//
// Every file is built once and cached on disk in fixture_dir(), under a name
// that holds a hash of its recipe (the tool arguments, which name the cached
// inputs by their own hashed names), so a changed recipe makes a new file.
// Test executables run one test per process and in parallel: building takes
// a lock per file, and a file appears under its final name only when whole.
// A tool that fails throws std::runtime_error with its command and stderr.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pgs_writer.h"

namespace qb::test {

// $QB_FIXTURE_DIR when set, else "qb-media-fixtures" in $TMPDIR (or /tmp).
// scripts/test gives every run its own $TMPDIR, so every run builds afresh.
std::filesystem::path fixture_dir();

// Generic builders, each cached by its arguments.
// A text file with the given contents ("english.srt" → english-<hash>.srt).
std::filesystem::path text_fixture(std::string_view name, std::string_view contents);
// "ffmpeg -y -v error <args> <output>".
std::filesystem::path ffmpeg_fixture(std::string_view name, const std::vector<std::string>& args);
// "mkvmerge -q -o <output> <args>" (exit code 1, warnings only, is accepted).
std::filesystem::path mkvmerge_fixture(std::string_view name, const std::vector<std::string>& args);

// One timed subtitle text.
struct FixtureCue {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string text{};
};

// The cues as subtitle texts.
std::string srt_text(const std::vector<FixtureCue>& cues);
std::string webvtt_text(const std::vector<FixtureCue>& cues);
std::string ass_text(const std::vector<FixtureCue>& cues);

// White DejaVu Sans text on black, drawn by ffmpeg's drawtext and cropped to
// the text with a small margin. Lines are separated by "\n".
GrayImage render_text(std::string_view text, int font_size = 48);

// A PGS .sup with one picture per cue, the cue's text rendered as above.
std::filesystem::path pgs_sup(std::string_view name, const std::vector<FixtureCue>& cues);

// The same pictures as a VobSub pair: ffmpeg's dvdsub encoder fed from the
// PGS track, muxed into Matroska, then taken out by mkvextract.
struct VobSubPair {
    std::filesystem::path idx{};
    std::filesystem::path sub{};
};
VobSubPair vobsub_pair(std::string_view name, const std::vector<FixtureCue>& cues);

// ---- Ready-made files. Every clip lasts six seconds. ----

// Cues within six seconds: "Hello there" and "General Kenobi".
const std::vector<FixtureCue>& sample_cues();

// testsrc2 as H.264 (160x120, 5 fps), no audio: the base of the muxes below.
std::filesystem::path video_clip();

// Written by ffmpeg: the video, then three sine tracks (mono AAC "eng" named
// "Mono", stereo AAC "fre" default, 5.1 AC-3 "ger" "Surround 5.1" with the
// comment disposition) and an SRT track ("eng", forced). Statistics tags set
// by ffmpeg: BPS=96000 on the first audio track and NUMBER_OF_FRAMES=2 on the
// subtitle track, which mkvmerge then reports.
std::filesystem::path ffmpeg_tagged_mkv();

// Written by mkvmerge (which writes its own statistics tags and, as of
// version 74, does not report them back): the video, the three audio tracks
// of ffmpeg_tagged_mkv and seven text subtitle tracks with languages, names
// and every flag. See text_subtitle_tracks() for the exact list.
std::filesystem::path text_subtitles_mkv();

// What text_subtitles_mkv holds, track by track, in container order.
struct FixtureTrack {
    std::string type{};    // "video", "audio" or "subtitles"
    std::string format{};  // "srt", "ass", "vtt", "aac", "ac3", "h264"
    std::string language{};  // as the prober normalises it
    std::string name{};
    bool is_default = false;
    bool forced = false;
    bool hearing_impaired = false;
    bool visual_impaired = false;
    bool commentary = false;
    bool original = false;
    std::int64_t channels = 0;
};
const std::vector<FixtureTrack>& text_subtitle_tracks();

// MP4 whose first stream is a mov_text subtitle ("eng"), then the video,
// then stereo AAC: ffprobe's indices are 0, 1, 2; mkvmerge lists the video
// as 0 and the audio as 1 and leaves the subtitle out.
std::filesystem::path mov_text_first_mp4();

// x265 10-bit with the PQ transfer (-color_trc smpte2084), BT.2020.
std::filesystem::path hdr10_hevc_mkv();

// The video with three chapters (0, 2 and 4 s) from an FFMETADATA file.
std::filesystem::path chapters_mkv();

// The sample cues as a PGS track ("eng", "English (PGS)") muxed with the
// video by mkvmerge, and the same as a VobSub track ("eng") made by ffmpeg.
std::filesystem::path pgs_mkv();
std::filesystem::path vobsub_mkv();

// Bytes that no tool recognises, under a .mkv and a .mp4 name; and the first
// part of a real file cut short.
std::filesystem::path garbage_mkv();
std::filesystem::path garbage_mp4();
std::filesystem::path truncated_mkv();

}  // namespace qb::test
