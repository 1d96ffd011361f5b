#include "core/subtitles/normalized_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "core/subtitles/srt_writer.h"
#include "core/support/checked_int.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::subtitles {

namespace {

std::string well_formed_text(std::string_view text) {
    return utf8::is_valid_utf8(text) ? std::string(text) : utf8::to_valid_utf8(text);
}

// Raises starts before `earliest` to it; false for a cue that ends by then.
// Nothing changes when `earliest` is 0 or less.
bool starts_in_time(std::int64_t& start, std::int64_t end, std::int64_t earliest) {
    if (earliest <= 0) return true;
    if (end <= earliest) return false;
    start = std::max(start, earliest);
    return true;
}

std::string normalized_srt(std::string_view text, std::int64_t earliest) {
    std::vector<SrtBlock> blocks = read_srt_blocks(text);
    std::erase_if(blocks, [earliest](SrtBlock& block) {
        return clean_cue_text(block.text).empty() || !starts_in_time(block.start_ms, block.end_ms, earliest);
    });
    std::ranges::stable_sort(blocks, {}, &SrtBlock::start_ms);
    std::vector<media::SubtitleCue> cues;
    cues.reserve(blocks.size());
    for (SrtBlock& block : blocks) {
        cues.push_back({.start_ms = block.start_ms, .end_ms = block.end_ms, .text = std::move(block.text)});
    }
    return write_srt(cues);
}

std::string normalized_vtt(std::string_view text, std::int64_t earliest) {
    const VttDocument document = read_vtt_document(text);
    std::string out = document.header.empty() ? std::string("WEBVTT") : document.header;
    out += "\n\n";
    for (const auto& item : document.items) {
        if (!item.cue) {
            out += item.block + "\n\n";
            continue;
        }
        VttCue cue = *item.cue;
        // A cue left without text is no cue for the reader either.
        if (vtt_cue_text(cue.text).empty() || !starts_in_time(cue.start_ms, cue.end_ms, earliest)) continue;
        if (!cue.identifier.empty()) out += cue.identifier + "\n";
        out += format_vtt_time(cue.start_ms) + " --> " + format_vtt_time(cue.end_ms);
        if (!cue.settings.empty()) out += " " + cue.settings;
        out += "\n" + cue.text + "\n\n";
    }
    return out;
}

// An ASS time field in hundredths, read as parse_ass_time reads it.
std::int64_t ass_field_centiseconds(std::string_view field) {
    const auto time = find_clock_time(field, 0, TimeHours::Needed);
    return time ? time->in_units(100) : 0;
}

// The event fields mkvmerge stores and writes back, in its order: a Format
// line naming others (fewer, or in another order) comes back with each
// Dialogue line's fields under the wrong names.
constexpr std::array<std::string_view, 10> ass_fields = {"layer",   "start",   "end",     "style",  "name",
                                                         "marginl", "marginr", "marginv", "effect", "text"};
constexpr std::string_view ass_format_line =
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text";

// The order of SubStation Alpha v4 and of v4+, which mkvmerge reads as such.
bool is_standard_format(const std::vector<std::string>& names) {
    if (names.size() != ass_fields.size()) return false;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k] != ass_fields[k] && !(k == 0 && names[k] == "marked")) return false;
    }
    return true;
}

// A field a Format line may leave out, as a Dialogue line of the standard
// order holds it when nothing says otherwise.
std::string_view default_ass_field(std::string_view name) {
    if (name == "style") return "Default";
    if (name == "name" || name == "effect" || name == "text") return "";
    return "0";
}

bool has_script_info(std::string_view lines) {
    for (std::size_t start = 0; start < lines.size();) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string_view::npos) end = lines.size();
        const std::string_view line = support::trim_unicode(lines.substr(start, end - start));
        if (line.size() >= 13 && support::equals_ascii_ignoring_case(line.substr(0, 13), "[script info]")) return true;
        start = end + 1;
    }
    return false;
}

std::string normalized_ass(std::string_view text, std::int64_t earliest_ms) {
    const std::string lines = support::normalize_line_ends(well_formed_text(text));
    const std::int64_t earliest = earliest_ms <= 0 ? 0 : (earliest_ms + 9) / 10;
    // mkvmerge takes no file for ASS without its script info.
    std::string out = has_script_info(lines) ? "" : "[Script Info]\nScriptType: v4.00+\n\n";
    walk_ass_lines(lines, [&out, earliest](const AssLine& line) {
        if (line.dialogue && line.field_names == nullptr) return;
        if (line.format && !is_standard_format(*line.field_names)) {
            out += std::string(ass_format_line) + "\n";
            return;
        }
        if (!line.dialogue) {
            out.append(line.line);
            out.push_back('\n');
            return;
        }
        const AssEvent event = ass_event(line);
        std::int64_t start = ass_field_centiseconds(event.start);
        const std::int64_t end = ass_field_centiseconds(event.end);
        if (!starts_in_time(start, end, earliest)) return;
        // An event that shows nothing and ends before it starts is one
        // mkvmerge would stop at; without a text it is no cue to lose.
        if (event.text.empty() && end < start) return;
        const std::vector<std::string>& names = *line.field_names;
        // Each field by its name, the standard ones in their order.
        const auto field = [&](std::string_view name) -> std::string {
            if (name == "start") return format_ass_time(start);
            if (name == "end") return format_ass_time(end);
            // When a name repeats, the later field wins, as the reader has it.
            std::optional<std::size_t> found;
            for (std::size_t k = 0; k < names.size(); ++k) {
                if (names[k] == name || (name == "layer" && names[k] == "marked")) found = k;
            }
            if (!found) return std::string(default_ass_field(name));
            const std::string_view piece = line.pieces[*found];
            return std::string(*found == 0 ? support::trim_unicode_start(piece) : piece);
        };
        out += "Dialogue: ";
        if (is_standard_format(names)) {
            for (std::size_t k = 0; k < names.size(); ++k) {
                if (k > 0) out.push_back(',');
                if (names[k] == "start" || names[k] == "end") {
                    out += field(names[k]);
                } else {
                    out.append(k == 0 ? support::trim_unicode_start(line.pieces[k]) : line.pieces[k]);
                }
            }
        } else {
            for (std::size_t k = 0; k < ass_fields.size(); ++k) {
                if (k > 0) out.push_back(',');
                out += field(ass_fields[k]);
            }
        }
        out.push_back('\n');
    });
    // Each line was written with a line end; the walk's last line is what
    // follows the text's last line end, and has none.
    if (out.ends_with('\n')) out.pop_back();
    return out;
}

void append_padded(std::string& out, std::int64_t value, std::size_t width) {
    const std::string digits = std::to_string(value);
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out += digits;
}

}  // namespace

std::string normalized_subtitle_text(SubtitleFormat format, std::string_view text, std::int64_t earliest_start_ms) {
    switch (format) {
    case SubtitleFormat::Vtt: return normalized_vtt(text, earliest_start_ms);
    case SubtitleFormat::Ass: return normalized_ass(text, earliest_start_ms);
    case SubtitleFormat::Srt: break;
    }
    return normalized_srt(text, earliest_start_ms);
}

std::string format_vtt_time(std::int64_t ms) {
    std::string out = format_srt_time(ms);
    out[out.size() - 4] = '.';
    return out;
}

std::string format_ass_time(std::int64_t centiseconds) {
    const std::int64_t t = centiseconds < 0 ? 0 : centiseconds;
    std::string out = std::to_string(t / 360'000);
    out.push_back(':');
    append_padded(out, t % 360'000 / 6'000, 2);
    out.push_back(':');
    append_padded(out, t % 6'000 / 100, 2);
    out.push_back('.');
    append_padded(out, t % 100, 2);
    return out;
}

std::int64_t centiseconds_of(std::int64_t ms) { return ms <= 0 ? 0 : support::saturating_add(ms, 5) / 10; }

}  // namespace qb::subtitles
