#pragma once
// A text subtitle file as a whole: its bytes decoded in the encoding they
// were saved in, written again in the plain layout of its format
// (normalized_subtitle_text), and read from that: the clean UTF-8 copy the
// tools that write it into a video are handed in its place, so that they
// read exactly the cues QuillBarrow read and showed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/subtitle_cue.h"
#include "core/subtitles/text_formats.h"

namespace qb::subtitles {

struct TextSubtitleReading {
    SubtitleFormat format = SubtitleFormat::Srt;
    // How the bytes were read (support::decode_text): "UTF-8",
    // "UTF-16LE with BOM", "windows-1252", …
    std::string encoding{};
    std::vector<media::SubtitleCue> cues{};
    // The text the cues were read from (normalized_subtitle_text of the
    // decoded bytes), for mkvmerge and ffmpeg to read in the file's place;
    // none when it holds no cue.
    std::optional<std::string> clean_copy{};
};

// The file's bytes read as a text subtitle; `path` gives the format by its
// extension (detect_subtitle_format). Never fails: bytes that hold no cue
// give no cues. ASS times are read to the hundredth, as the copy holds
// them and every tool reads ASS; SRT cues stay in the file's order.
TextSubtitleReading read_text_subtitle(std::string_view bytes, std::string_view path);

// The extension a clean copy is written under: ".srt", ".vtt" or ".ass".
std::string_view clean_copy_extension(SubtitleFormat format);

}  // namespace qb::subtitles
