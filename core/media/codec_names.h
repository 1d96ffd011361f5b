#pragma once
// One name for each codec wherever the user reads it. mkvmerge and ffprobe
// name the same codec differently ("AVC/H.264/MPEG-4p10" and "h264",
// "SubRip/SRT" and "subrip"); the probes keep the tool's own text, which the
// planners and argument builders read, and views show this name instead.

#include <string>
#include <string_view>

namespace qb::media {

// The shown name of a codec text of either tool, compared ignoring ASCII
// case ("H.264", "AAC", "E-AC3", "SRT", "PGS"); a text the table doesn't
// know is shown as it is.
std::string codec_display_name(std::string_view codec);

}  // namespace qb::media
