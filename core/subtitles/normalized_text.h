#pragma once
// A text subtitle written again as the tools that put it into a video read
// it alike: what QuillBarrow read of it, in the plain layout of its format
// with its times in their canonical form. mkvmerge reads an ASS fraction
// of three digits as hundredths (".766" as 7.66 s), takes an SRT file whose
// cues have no numbers for one without subtitles and refuses one whose cues
// are out of order; the copy leaves it nothing of the kind to misread.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/subtitles/text_formats.h"

namespace qb::subtitles {

// `text` (UTF-8; ill-formed sequences are mended) in the plain layout of
// `format`, with LF line ends:
// - SRT: every cue that keeps a text once cleaned, in order of start (cues
//   that start together keep their order), numbered from 1, its times as
//   "HH:MM:SS,mmm", its lines as they stand, a blank line after it;
// - WebVTT: the header ("WEBVTT" when there is none), each block that is
//   no cue as it stands, and each cue that keeps a text with its
//   identifier, its times as "HH:MM:SS.mmm", its settings and its lines, a
//   blank line after each block;
// - ASS: every line as it stands, except that each Dialogue line of an
//   events section that the reader reads has its Start and End as
//   "h:mm:ss.cc", rounded half up to hundredths (the resolution of the
//   format), and a Dialogue line there it can't read is left out.
// Reading the result gives the cues reading `text` gives, but for ASS times
// rounded to hundredths and SRT cues in order of start.
//
// With `earliest_start_ms` above 0 (a track moved earlier by that much is
// to start no earlier than the video), a cue that ends by then is left out
// and one that starts before it starts then (for ASS at the next
// hundredth): mkvmerge drops every cue that would begin before the video,
// also one that would still be seen after the start.
std::string normalized_subtitle_text(SubtitleFormat format, std::string_view text, std::int64_t earliest_start_ms = 0);

// "HH:MM:SS.mmm" (hours in as many digits as needed); below 0 counts as 0.
std::string format_vtt_time(std::int64_t ms);
// "h:mm:ss.cc" of a time in hundredths; below 0 counts as 0.
std::string format_ass_time(std::int64_t centiseconds);
// Milliseconds in hundredths, rounded half up; below 0 counts as 0.
std::int64_t centiseconds_of(std::int64_t ms);

}  // namespace qb::subtitles
