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
#include <functional>
#include <optional>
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

// A time of a subtitle line as a lenient reader reads it: "h:mm:ss" with
// hours of any number of digits, or "mm:ss" alone where hours may be left
// out; then, after "," or ".", a fraction of a second of any number of
// digits (1 to 3 are tenths, hundredths, thousandths). Views into the text
// searched.
struct ClockTime {
    std::string_view hours{};
    std::string_view minutes{};
    std::string_view seconds{};
    std::string_view fraction{};
    std::size_t begin = 0;
    std::size_t end = 0;

    // The time in whole 1/`units_per_second` seconds, the fraction read
    // exactly and rounded half up; saturates instead of overflowing, and a
    // number too long for 64 bits counts as 0.
    std::int64_t in_units(std::int64_t units_per_second) const;
};

enum class TimeHours { Optional, Needed };

// The first time in `line` at or after `from`, leftmost first and the form
// with hours preferred at each start; a "mm:ss" straight before another ':'
// is none ("00:00:2,000" holds no time).
std::optional<ClockTime> find_clock_time(std::string_view line, std::size_t from, TimeHours hours);

// One SRT cue as the file writes it: its times, and its text lines as they
// stand (markup kept) joined with LF and trimmed; the text may be empty.
struct SrtBlock {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string text{};

    bool operator==(const SrtBlock&) const = default;
};

// The cues of SRT text, found by their time lines: a line holding "-->"
// whose first two times (ClockTime: "00:00:01,000", "01:39", "00:01:41,04",
// "0:00:03.5") are the cue's start and end; anything after them on the line
// is ignored. A cue's text runs from its time line to the next blank line or
// the next time line, so cues without numbers or without blank lines
// between them are read alike; a number line straight above a time line is
// that cue's number, not text. A line holding "-->" without two times ends
// the cue before it and starts none.
std::vector<SrtBlock> read_srt_blocks(std::string_view text);

// One WebVTT cue as the file writes it: the identifier line above its time
// line (empty when none), its times, the cue settings after the end time
// and its text lines as they stand (tags and character references kept).
struct VttCue {
    std::string identifier{};
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string settings{};
    std::string text{};
};

// WebVTT text as its blocks: the header ("WEBVTT" in these capitals and the
// lines under it, up to a blank line or a time line; empty when the text
// has none), then, in file order, each cue, and each block of lines that is
// no cue (STYLE, NOTE, REGION) as it stands. Cues are found by their time
// lines ("-->", a time before it and one after it, hours optional) like SRT
// cues: blank lines end them, and so does the next time line; a time line
// without both times is skipped with its block (its identifier and the
// lines under it).
struct VttDocument {
    struct Item {
        std::optional<VttCue> cue{};
        // A block that is no cue, its lines joined with LF.
        std::string block{};
    };
    std::string header{};
    std::vector<Item> items{};
};
VttDocument read_vtt_document(std::string_view text);

// The blocks' cues with their texts cleaned (clean_cue_text); the blocks
// left without text are dropped.
std::vector<media::SubtitleCue> parse_srt(std::string_view text);
// The text of a WebVTT cue as read: cleaned (clean_cue_text), its character
// references decoded, trimmed.
std::string vtt_cue_text(std::string_view text);

// The document's cues, their texts cleaned and their character references
// decoded ("&amp;" is "&", "&nbsp;" a no-break space); cues left without
// text are dropped.
std::vector<media::SubtitleCue> parse_webvtt(std::string_view text);
std::vector<media::SubtitleCue> parse_ass(std::string_view text);

// One line of ASS text (LF line ends) as parse_ass walks it. The Format
// line of an events section is marked so, with its names in `field_names`
// (trimmed and lower case). A Dialogue line of an events section is marked
// so; when the section's Format line came first and the line has as many
// fields as it names, `pieces` are the fields (the last keeps any further
// commas) and `field_names` the Format line's names; otherwise it is a line
// the reader skips.
struct AssLine {
    std::string_view line{};
    bool format = false;
    bool dialogue = false;
    std::vector<std::string_view> pieces{};
    const std::vector<std::string>* field_names = nullptr;
};
void walk_ass_lines(std::string_view text, const std::function<void(const AssLine&)>& visit);

// What a read Dialogue line holds: its Start and End fields as written
// (empty when the Format names none) and its text as a cue's (overrides
// removed, "\N" and "\n" line breaks, "\h" a space, cleaned).
struct AssEvent {
    std::string_view start{};
    std::string_view end{};
    std::string text{};
};
AssEvent ass_event(const AssLine& line);

// The parser for a format: WebVTT, ASS, or SRT for everything else.
std::vector<media::SubtitleCue> parse_subtitle_text(SubtitleFormat format, std::string_view text);

// The text of one cue made readable: line ends normalised, HTML-like markup
// tags (<i>, </b>, <c.yellow>, <v Bob>) removed, white space trimmed. A "<"
// that starts no tag (followed by a space or a digit, or never closed) stays.
std::string clean_cue_text(std::string_view text);

// An ASS time field ("h:mm:ss.cc", the fraction read exactly whatever its
// length: ".766" is 766 ms, ".5" 500) in milliseconds; 0 when the field
// holds no such time. Saturates instead of overflowing.
std::int64_t parse_ass_time(std::string_view field);

}  // namespace qb::subtitles
