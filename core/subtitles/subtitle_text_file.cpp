#include "core/subtitles/subtitle_text_file.h"

#include <cstdint>

#include "core/support/text_encoding.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::subtitles {

namespace {

// "HH:MM:SS,mmm", the hours in two digits or as many as they need.
void append_srt_time(std::string& out, std::int64_t ms) {
    const auto two = [&out](std::int64_t value) {
        if (value < 10) out.push_back('0');
        out += std::to_string(value);
    };
    two(ms / 3'600'000);
    out.push_back(':');
    two(ms / 60'000 % 60);
    out.push_back(':');
    two(ms / 1000 % 60);
    out.push_back(',');
    const std::string fraction = std::to_string(ms % 1000);
    out.append(3 - fraction.size(), '0');
    out += fraction;
}

// SRT as mkvmerge and ffmpeg read it: every cue numbered, its time line,
// its text, a blank line. Only cues that keep a text once cleaned are
// written, so the copy holds exactly the cues the file was read as.
std::string numbered_srt(const std::vector<SrtBlock>& blocks) {
    std::string out;
    std::size_t number = 0;
    for (const SrtBlock& block : blocks) {
        if (clean_cue_text(block.text).empty()) continue;
        out += std::to_string(++number);
        out.push_back('\n');
        append_srt_time(out, block.start_ms);
        out += " --> ";
        append_srt_time(out, block.end_ms);
        out.push_back('\n');
        out += block.text;
        out += "\n\n";
    }
    return out;
}

bool has_lone_carriage_return(std::string_view text) {
    for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
        if (at + 1 == text.size() || text[at + 1] != '\n') return true;
    }
    return false;
}

// The tools read well-formed UTF-8, with or without its mark, as it is.
bool tools_read_encoding(std::string_view bytes, const support::DecodedText& decoded) {
    if (decoded.is_plain_utf8()) return true;
    return decoded.encoding == "UTF-8 with BOM" && utf8::is_valid_utf8(bytes.substr(3));
}

}  // namespace

TextSubtitleReading read_text_subtitle(std::string_view bytes, std::string_view path) {
    const support::DecodedText decoded = support::decode_text(bytes);
    TextSubtitleReading reading{.format = detect_subtitle_format(decoded.text, path), .encoding = decoded.encoding};
    const bool readable_as_is = tools_read_encoding(bytes, decoded) && !has_lone_carriage_return(decoded.text);
    if (reading.format == SubtitleFormat::Srt) {
        const auto blocks = read_srt_blocks(decoded.text);
        for (const SrtBlock& block : blocks) {
            std::string text = clean_cue_text(block.text);
            if (!text.empty())
                reading.cues.push_back({.start_ms = block.start_ms, .end_ms = block.end_ms, .text = text});
        }
        if (reading.cues.empty()) return reading;
        // mkvmerge takes a file without cue numbers for no subtitle at all,
        // and one without blank lines for a single cue: anything but the
        // plain layout is handed over as the layout of what was read.
        std::string copy = numbered_srt(blocks);
        const std::string as_read = support::normalize_line_ends(support::trim_unicode(decoded.text));
        if (!readable_as_is || support::trim_unicode(copy) != as_read) reading.clean_copy = std::move(copy);
        return reading;
    }
    reading.cues = parse_subtitle_text(reading.format, decoded.text);
    if (!reading.cues.empty() && !readable_as_is) reading.clean_copy = support::normalize_line_ends(decoded.text);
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
