#include "core/subtitles/subtitle_text_file.h"

#include "core/subtitles/normalized_text.h"
#include "core/support/text_encoding.h"

namespace qb::subtitles {

TextSubtitleReading read_text_subtitle(std::string_view bytes, std::string_view path) {
    const support::DecodedText decoded = support::decode_text(bytes);
    TextSubtitleReading reading{.format = detect_subtitle_format(decoded.text, path), .encoding = decoded.encoding};
    // The cues are those of the copy the tools are given, so that what is
    // written is what was read (and shown) to the millisecond; SRT cues in
    // the file's order, which the copy puts in order of start.
    std::string copy = normalized_subtitle_text(reading.format, decoded.text);
    reading.cues = parse_subtitle_text(reading.format, reading.format == SubtitleFormat::Srt ? decoded.text : copy);
    if (!reading.cues.empty()) reading.clean_copy = std::move(copy);
    return reading;
}

std::string_view clean_copy_extension(SubtitleFormat format) {
    switch (format) {
    case SubtitleFormat::Vtt: return ".vtt";
    case SubtitleFormat::Ass: return ".ass";
    case SubtitleFormat::Srt: break;
    }
    return ".srt";
}

}  // namespace qb::subtitles
