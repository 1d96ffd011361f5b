#pragma once
// A text subtitle written again with only the cues the user kept, in its own
// format and with everything else it held.
//
// The editor only removes lines, so each cue it sends back is one of the
// file's own and is written as the file had it: an SRT cue with its inline
// tags (<i>, <b>, <u>, <font>), an ASS/SSA event line with its style,
// layer, margins, effect and override blocks (\pos, \fad, …), a WebVTT cue
// with its identifier, cue settings and tags. What is no cue stays as it
// was: ASS script info, styles, fonts and comment lines; the WebVTT header
// and its STYLE, NOTE and REGION blocks. A cue the file doesn't hold (sent
// changed or made up) is written plainly from its text and times.

#include <string>
#include <string_view>
#include <vector>

#include "core/media/subtitle_cue.h"
#include "core/subtitles/text_formats.h"

namespace qb::subtitles {

// The text of `source` (a subtitle of `format`, as read from its file) with
// only the `kept` cues. A kept cue is one of the source's when its times and
// its text as the parser of the format reads it are the same; each of the
// source's cues stands for one kept cue at most, in file order first.
// SRT is written in the order of `kept`, numbered from 1; ASS and WebVTT in
// the source's order, cues from elsewhere after the last event. UTF-8 with
// "\n" line ends. With an empty source the result is what write_srt gives
// for SRT, and a minimal script or header with the cues for ASS and WebVTT.
std::string write_kept_cues(SubtitleFormat format, std::string_view source,
                            const std::vector<media::SubtitleCue>& kept);

}  // namespace qb::subtitles
