#pragma once
// Reading text subtitles: SubRip (SRT), WebVTT and ASS/SSA into cues.
//
// Pure text processing. The parsers never fail: blocks and lines that don't
// have the expected shape are skipped one by one and everything readable is
// kept, in file order, without sorting; a cue left with no text once its
// markup is gone is dropped. Input is UTF-8 (see subtitle_text_file.h for
// files in other encodings); ill-formed sequences are replaced by U+FFFD
// first, so every cue text is well-formed UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/subtitle_cue.h"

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

// One SRT cue as the file writes it: its times, and its text lines as they
// stand (markup kept) joined with LF and trimmed; the text may be empty.
struct SrtBlock {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string text{};

    bool operator==(const SrtBlock&) const = default;
};

// The cues of SRT text, found by their time lines ("00:00:01,000 -->
// 00:00:02,500", a point for the comma too): a cue's text runs from its
// time line to the next blank line or the next time line, so cues without
// numbers or without blank lines between them are read alike; a number
// line straight above a time line is that cue's number, not text. A line
// holding "-->" without two times ends the cue before it and starts none.
std::vector<SrtBlock> read_srt_blocks(std::string_view text);

// The blocks' cues with their texts cleaned (clean_cue_text); the blocks
// left without text are dropped.
std::vector<media::SubtitleCue> parse_srt(std::string_view text);
std::vector<media::SubtitleCue> parse_webvtt(std::string_view text);
std::vector<media::SubtitleCue> parse_ass(std::string_view text);

// The parser for a format: WebVTT, ASS, or SRT for everything else.
std::vector<media::SubtitleCue> parse_subtitle_text(SubtitleFormat format, std::string_view text);

// The text of one cue made readable: line ends normalised, HTML-like markup
// tags (<i>, </b>, <c.yellow>, <v Bob>) removed, white space trimmed. A "<"
// that starts no tag (followed by a space or a digit, or never closed) stays.
std::string clean_cue_text(std::string_view text);

// An ASS time field ("h:mm:ss.cc") in milliseconds; 0 when the field holds
// no such time. Saturates instead of overflowing.
std::int64_t parse_ass_time(std::string_view field);

}  // namespace qb::subtitles
