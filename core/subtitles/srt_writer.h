#pragma once
// The one SRT writer: converted picture tracks and cues edited by the user
// are saved through it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/media/subtitle_cue.h"

namespace qb::subtitles {

// SRT text of the cues, in list order, numbered from 1 without gaps: number,
// "HH:MM:SS,mmm --> HH:MM:SS,mmm", the text as it is, a blank line. Times
// below 0 are written as 0; hours take more than two digits when needed.
// UTF-8 with "\n" line ends and no byte-order mark; empty for no cues.
std::string write_srt(const std::vector<media::SubtitleCue>& cues);

// One time as SRT writes it ("01:02:03,004").
std::string format_srt_time(std::int64_t ms);

// Appends `value` in decimal, with leading zeros to `width` digits (the
// fields of a subtitle time).
void append_padded(std::string& out, std::int64_t value, std::size_t width);

}  // namespace qb::subtitles
