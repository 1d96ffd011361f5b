#pragma once
// A text subtitle file as a whole: its bytes decoded in the encoding they
// were saved in, parsed in its format, and, where the tools that write it
// into a video would refuse the file or read it otherwise, a clean UTF-8
// copy of what was read to hand them instead.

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
    // UTF-8 text in the same format for mkvmerge and ffmpeg to read in the
    // file's place; none when the file can be handed over as it is. SRT is
    // written again from the cues read, their markup kept (numbered, a
    // blank line after each, empty cues left out); WebVTT and ASS are the
    // decoded text with LF line ends. None either when nothing was read.
    std::optional<std::string> clean_copy{};
};

// The file's bytes read as a text subtitle; `path` gives the format by its
// extension (detect_subtitle_format). Never fails: bytes that hold no cue
// give no cues.
TextSubtitleReading read_text_subtitle(std::string_view bytes, std::string_view path);

// The extension a clean copy is written under: ".srt", ".vtt" or ".ass".
std::string_view clean_copy_extension(SubtitleFormat format);

}  // namespace qb::subtitles
