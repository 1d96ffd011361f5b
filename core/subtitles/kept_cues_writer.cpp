#include "core/subtitles/kept_cues_writer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "core/subtitles/normalized_text.h"
#include "core/subtitles/srt_writer.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::subtitles {

namespace {
// A named part of its own: the build joins this file with others of the folder.
namespace kept_cues_parts {

using media::SubtitleCue;
using support::trim_unicode;

// Hands out the source's cues to the kept ones. A kept cue takes the first
// free source cue with the same times and text after the one taken last,
// else the first free one anywhere: a list with lines removed takes the
// source's cues in order, one each, even where two cues look the same.
class CueMatcher {
public:
    void add(const SubtitleCue& cue, std::size_t unit) { m_free[key(cue)].insert(unit); }

    std::optional<std::size_t> take(const SubtitleCue& cue) {
        const auto found = m_free.find(key(cue));
        if (found == m_free.end() || found->second.empty()) return std::nullopt;
        auto& units = found->second;
        auto unit = units.lower_bound(m_next);
        if (unit == units.end()) unit = units.begin();
        const std::size_t taken = *unit;
        units.erase(unit);
        m_next = taken + 1;
        return taken;
    }

private:
    using Key = std::tuple<std::int64_t, std::int64_t, std::string>;
    static Key key(const SubtitleCue& cue) { return {cue.start_ms, cue.end_ms, cue.text}; }

    std::map<Key, std::set<std::size_t>> m_free;
    std::size_t m_next = 0;
};

std::string well_formed(std::string_view text) {
    return utf8::is_valid_utf8(text) ? std::string(text) : utf8::to_valid_utf8(text);
}

// The source as the parsers see it: well-formed UTF-8 with "\n" line ends.
std::string normalized_source(std::string_view source) { return support::normalize_line_ends(well_formed(source)); }

// The text split at "\n"; a final "\n" ends the last line, it opens none.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool is_blank(std::string_view line) { return trim_unicode(line).empty(); }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && support::equals_ascii_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// A cue's text as one source line of ASS ("\N" for a line break) or as the
// lines of an SRT or WebVTT cue (no blank line, which would end the cue).
std::string ass_text_of(std::string_view text) {
    std::string out;
    for (char c : support::normalize_line_ends(text)) {
        if (c == '\n') {
            out += "\\N";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string joined_non_blank_lines(std::string_view text) {
    const std::string normalized = support::normalize_line_ends(text);
    std::string out;
    for (const auto line : split_lines(normalized)) {
        if (is_blank(line)) continue;
        if (!out.empty()) out.push_back('\n');
        out.append(line);
    }
    return out;
}

// ---- SRT -----------------------------------------------------------------

std::string write_srt_cues(std::string_view source, const std::vector<SubtitleCue>& kept) {
    // The file's cues as the reader finds them (by their time lines), each
    // with its text lines as the file has them, tags and all.
    const std::vector<SrtBlock> blocks = read_srt_blocks(normalized_source(source));
    std::vector<std::string> units;
    CueMatcher matcher;
    for (const SrtBlock& block : blocks) {
        const std::string cleaned = clean_cue_text(block.text);
        if (cleaned.empty()) continue;
        matcher.add(SubtitleCue{.start_ms = block.start_ms, .end_ms = block.end_ms, .text = cleaned}, units.size());
        units.push_back(block.text);
    }

    // In the order kept, numbered from 1: each with the file's own lines.
    std::vector<SubtitleCue> written;
    written.reserve(kept.size());
    for (const SubtitleCue& cue : kept) {
        const auto unit = matcher.take(cue);
        written.push_back(
            {.start_ms = cue.start_ms, .end_ms = cue.end_ms, .text = unit ? units[*unit] : well_formed(cue.text)});
    }
    return write_srt(written);
}

// ---- ASS/SSA -------------------------------------------------------------

constexpr std::string_view standard_event_format =
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text";

// The script a cue list starts from when the source has no events section.
constexpr std::string_view minimal_script =
    "[Script Info]\nScriptType: v4.00+\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,2,2,10,10,10,1\n";

// The field names of a "Format:" line, trimmed and lower case.
std::vector<std::string> format_fields(std::string_view format_line) {
    std::vector<std::string> names;
    std::string_view rest = trim_unicode(format_line.substr(format_line.find(':') + 1));
    while (true) {
        const std::size_t comma = rest.find(',');
        names.push_back(support::to_ascii_lower(trim_unicode(rest.substr(0, comma))));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return names;
}

// A Dialogue line for a cue the source doesn't hold, its fields in the
// order of the section's format (the standard one unless its text is last).
std::string dialogue_line(const SubtitleCue& cue, std::vector<std::string> fields) {
    if (fields.empty() || fields.back() != "text") fields = format_fields(standard_event_format);
    std::string line = "Dialogue: ";
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) line.push_back(',');
        const std::string& name = fields[k];
        if (name == "layer" || name == "marginl" || name == "marginr" || name == "marginv") {
            line += "0";
        } else if (name == "marked") {
            line += "Marked=0";
        } else if (name == "start") {
            line += format_ass_time(centiseconds_of(cue.start_ms));
        } else if (name == "end") {
            line += format_ass_time(centiseconds_of(cue.end_ms));
        } else if (name == "style") {
            line += "Default";
        } else if (name == "text") {
            line += ass_text_of(well_formed(cue.text));
        }
    }
    return line;
}

std::string write_ass_cues(std::string_view source, const std::vector<SubtitleCue>& kept) {
    const std::string normalized = normalized_source(source);
    const auto lines = split_lines(normalized);

    // The sections are walked as parse_ass walks them; each Dialogue line
    // it would read is a cue, every other line is kept as it is.
    std::vector<std::optional<std::size_t>> unit_of_line(lines.size());
    std::vector<std::size_t> unit_lines;
    CueMatcher matcher;
    bool in_events = false;
    std::string_view format_line;
    std::optional<std::size_t> events_end;  // after the last non-blank line of an events section
    std::vector<std::string> fields;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string_view line = trim_unicode(lines[k]);
        if (starts_with_nocase(line, "[events]")) {
            in_events = true;
            events_end = k + 1;
            continue;
        }
        if (line.starts_with('[')) {
            if (line.ends_with(']')) in_events = false;
            continue;
        }
        if (!in_events) continue;
        if (!line.empty()) events_end = k + 1;
        if (starts_with_nocase(line, "format:")) {
            format_line = line;
            fields = format_fields(line);
        } else if (starts_with_nocase(line, "dialogue:") && !format_line.empty()) {
            const auto cues = parse_ass("[Events]\n" + std::string(format_line) + "\n" + std::string(line));
            if (cues.size() != 1) continue;
            matcher.add(cues.front(), unit_lines.size());
            unit_of_line[k] = unit_lines.size();
            unit_lines.push_back(k);
        }
    }

    std::vector<bool> taken(unit_lines.size(), false);
    std::vector<std::string> added;
    for (const SubtitleCue& cue : kept) {
        if (const auto unit = matcher.take(cue)) {
            taken[*unit] = true;
        } else {
            added.push_back(dialogue_line(cue, fields));
        }
    }

    std::string out;
    const auto append_added = [&] {
        for (const auto& line : added) out += line + "\n";
    };
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (events_end && k == *events_end) append_added();
        if (unit_of_line[k] && !taken[*unit_of_line[k]]) continue;
        out.append(lines[k]);
        out.push_back('\n');
    }
    if (events_end && *events_end == lines.size()) append_added();
    if (!events_end) {
        if (!support::to_ascii_lower(normalized).contains("[script info]")) out = std::string(minimal_script) + out;
        if (!out.empty() && !out.ends_with("\n\n")) out.push_back('\n');
        out += "[Events]\n" + std::string(standard_event_format) + "\n";
        append_added();
    }
    return out;
}

// ---- WebVTT --------------------------------------------------------------

// The blocks of a WebVTT body: runs of lines between blank lines.
std::vector<std::string> vtt_blocks(std::string_view body) {
    std::vector<std::string> blocks;
    std::string block;
    for (const auto line : split_lines(body)) {
        if (is_blank(line)) {
            if (!block.empty()) blocks.push_back(std::move(block));
            block.clear();
            continue;
        }
        if (!block.empty()) block.push_back('\n');
        block.append(line);
    }
    if (!block.empty()) blocks.push_back(std::move(block));
    return blocks;
}

std::string write_vtt_cues(std::string_view source, const std::vector<SubtitleCue>& kept) {
    const std::string normalized = normalized_source(source);
    std::string_view header = "WEBVTT";
    std::string_view body = normalized;
    // A byte-order mark would hide the header; UTF-8 needs none.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    if (support::trim_unicode_start(body).starts_with("WEBVTT")) {
        // As parse_webvtt reads it: the header reaches the first empty line.
        const std::size_t blank = body.find("\n\n");
        header = blank == std::string_view::npos ? support::trim_unicode(body) : body.substr(0, blank);
        body = blank == std::string_view::npos ? std::string_view{} : body.substr(blank + 2);
    }

    const std::vector<std::string> blocks = vtt_blocks(body);
    std::vector<std::optional<std::size_t>> unit_of_block(blocks.size());
    CueMatcher matcher;
    std::size_t units = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (!blocks[b].contains("-->")) continue;
        const auto cues = parse_webvtt("WEBVTT\n\n" + blocks[b]);
        if (cues.size() != 1) continue;
        matcher.add(cues.front(), units);
        unit_of_block[b] = units++;
    }

    std::vector<bool> taken(units, false);
    std::vector<std::string> added;
    for (const SubtitleCue& cue : kept) {
        if (const auto unit = matcher.take(cue)) {
            taken[*unit] = true;
        } else {
            std::string block = format_vtt_time(cue.start_ms) + " --> " + format_vtt_time(cue.end_ms);
            const std::string text = joined_non_blank_lines(well_formed(cue.text));
            if (!text.empty()) block += "\n" + text;
            added.push_back(std::move(block));
        }
    }

    std::string out(header);
    out.push_back('\n');
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (unit_of_block[b] && !taken[*unit_of_block[b]]) continue;
        out += "\n" + blocks[b] + "\n";
    }
    for (const auto& block : added) out += "\n" + block + "\n";
    return out;
}

}  // namespace kept_cues_parts
}  // namespace

std::string write_kept_cues(SubtitleFormat format, std::string_view source,
                            const std::vector<media::SubtitleCue>& kept) {
    switch (format) {
    case SubtitleFormat::Ass: return kept_cues_parts::write_ass_cues(source, kept);
    case SubtitleFormat::Vtt: return kept_cues_parts::write_vtt_cues(source, kept);
    case SubtitleFormat::Srt: break;
    }
    return kept_cues_parts::write_srt_cues(source, kept);
}

}  // namespace qb::subtitles
