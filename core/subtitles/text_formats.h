#pragma once
// Reading text subtitles: SubRip (SRT), WebVTT and ASS/SSA into cues.
//
// Pure text processing. The parsers never fail: blocks and lines that don't
// have the expected shape are skipped one by one and everything readable is
// kept, in file order, without sorting or filtering. Input is UTF-8;
// ill-formed sequences are replaced by U+FFFD first, so every cue text is
// well-formed UTF-8.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/subtitles/subtitle_cue.h"

namespace qb::subtitles {

enum class SubtitleFormat { Srt, Vtt, Ass };

// The largest text subtitle file read: far above any real one (a feature
// film's SRT is a few hundred kilobytes, an ASS file with fonts inside a
// few megabytes), and it keeps what parsing one may take in memory bounded.
inline constexpr std::uint64_t max_text_subtitle_bytes = 64ull << 20;
inline constexpr std::string_view max_text_subtitle_size_text = "64 MiB";

// "srt", "vtt" or "ass".
std::string_view subtitle_format_name(SubtitleFormat format);

// The format of a subtitle file: by the path's extension (.ass/.ssa, .vtt,
// .srt, any letter case) first, else by the text: "WEBVTT" at its start
// (after white space, any case) is WebVTT, "[Script Info]" within its first
// 2000 characters or "[Events]" within its first 4000 (any case) is ASS,
// anything else SRT.
SubtitleFormat detect_subtitle_format(std::string_view text, std::string_view path);

std::vector<SubtitleCue> parse_srt(std::string_view text);
std::vector<SubtitleCue> parse_webvtt(std::string_view text);
std::vector<SubtitleCue> parse_ass(std::string_view text);

// The parser for a format: WebVTT, ASS, or SRT for everything else.
std::vector<SubtitleCue> parse_subtitle_text(SubtitleFormat format, std::string_view text);

// The text of one cue made readable: line ends normalised, HTML-like markup
// tags (<i>, </b>, <c.yellow>, <v Bob>) removed, white space trimmed. A "<"
// that starts no tag (followed by a space or a digit, or never closed) stays.
std::string clean_cue_text(std::string_view text);

// An ASS time field ("h:mm:ss.cc") in milliseconds; 0 when the field holds
// no such time. Saturates instead of overflowing.
std::int64_t parse_ass_time(std::string_view field);

}  // namespace qb::subtitles
