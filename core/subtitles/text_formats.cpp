#include "core/subtitles/text_formats.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/support/checked_int.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::subtitles {

namespace {

using support::saturating_add;
using support::saturating_mul;
using support::to_ascii_lower;
using support::trim_unicode;

// The text as well-formed UTF-8 (copied only when it needs mending).
std::string well_formed(std::string_view text) {
    return utf8::is_valid_utf8(text) ? std::string(text) : utf8::to_valid_utf8(text);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Case-insensitive (ASCII) prefix test; `prefix` is lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && support::equals_ascii_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && starts_with_nocase(text.substr(text.size() - suffix.size()), suffix);
}

// ---- times ---------------------------------------------------------------

// A run of ASCII digits as a number; 0 when it doesn't fit 64 bits.
std::int64_t digits_value(std::string_view digits) {
    std::optional<std::int64_t> value = 0;
    for (char c : digits) {
        value = support::checked_mul(*value, 10);
        if (value) value = support::checked_add(*value, c - '0');
        if (!value) return 0;
    }
    return *value;
}

// h × 3600000 + m × 60000 + s × 1000 + fraction × fraction_scale, in that
// order, each step saturating (all parts are non-negative).
std::int64_t time_ms(std::string_view h, std::string_view m, std::string_view s, std::string_view fraction,
                     std::int64_t fraction_scale) {
    std::int64_t total = saturating_mul(digits_value(h), 3'600'000);
    total = saturating_add(total, saturating_mul(digits_value(m), 60'000));
    total = saturating_add(total, saturating_mul(digits_value(s), 1'000));
    return saturating_add(total, saturating_mul(digits_value(fraction), fraction_scale));
}

// The "mm:ss<sep>fff" tail shared by every time shape, checked at `i`:
// exactly two digits, ':', two digits, one of `separators`, then
// `fraction_digits` digits. Returns the position after it.
std::optional<std::size_t> match_time_tail(std::string_view line, std::size_t i, std::string_view separators,
                                           std::size_t fraction_digits) {
    const auto digits_at = [&](std::size_t at, std::size_t count) {
        if (at + count > line.size()) return false;
        for (std::size_t k = 0; k < count; ++k) {
            if (!is_digit(line[at + k])) return false;
        }
        return true;
    };
    if (!digits_at(i, 2) || i + 2 >= line.size() || line[i + 2] != ':') return std::nullopt;
    if (!digits_at(i + 3, 2) || i + 5 >= line.size()) return std::nullopt;
    if (separators.find(line[i + 5]) == std::string_view::npos) return std::nullopt;
    if (!digits_at(i + 6, fraction_digits)) return std::nullopt;
    return i + 6 + fraction_digits;
}

struct TimeMatch {
    std::int64_t ms = 0;
    std::size_t end = 0;
};

// Matches of "([0-9]+):([0-9]{2}):([0-9]{2})[<separators>]([0-9]{n})" in the
// line from `from` on, leftmost first, at most `limit` of them, in order.
// The hours run has to reach the ':' in full, so a start inside a run fails
// exactly when the start of the run fails: each run is tried once.
std::vector<TimeMatch> find_hms_times(std::string_view line, std::string_view separators, std::size_t fraction_digits,
                                      std::int64_t fraction_scale, std::size_t limit) {
    std::vector<TimeMatch> matches;
    std::size_t pos = 0;
    while (pos < line.size() && matches.size() < limit) {
        if (!is_digit(line[pos])) {
            ++pos;
            continue;
        }
        std::size_t run_end = pos;
        while (run_end < line.size() && is_digit(line[run_end])) ++run_end;
        if (run_end < line.size() && line[run_end] == ':') {
            if (auto end = match_time_tail(line, run_end + 1, separators, fraction_digits)) {
                const std::size_t m = run_end + 1;
                matches.push_back({time_ms(line.substr(pos, run_end - pos), line.substr(m, 2), line.substr(m + 3, 2),
                                           line.substr(m + 6, fraction_digits), fraction_scale),
                                   *end});
                pos = *end;
                continue;
            }
        }
        pos = run_end;
    }
    return matches;
}

// The first match of "(?:([0-9]+):)?([0-9]{2}):([0-9]{2})\.([0-9]{3})":
// at each start the form with hours is preferred, then the one without.
std::optional<std::int64_t> find_vtt_time(std::string_view part) {
    std::size_t run_end = 0;
    for (std::size_t p = 0; p < part.size(); ++p) {
        if (!is_digit(part[p])) continue;
        if (run_end <= p) {
            run_end = p;
            while (run_end < part.size() && is_digit(part[run_end])) ++run_end;
        }
        if (run_end < part.size() && part[run_end] == ':' && match_time_tail(part, run_end + 1, ".", 3)) {
            const std::size_t m = run_end + 1;
            return time_ms(part.substr(p, run_end - p), part.substr(m, 2), part.substr(m + 3, 2), part.substr(m + 6, 3),
                           1);
        }
        if (match_time_tail(part, p, ".", 3)) {
            return time_ms({}, part.substr(p, 2), part.substr(p + 3, 2), part.substr(p + 6, 3), 1);
        }
    }
    return std::nullopt;
}

// ---- blocks and lines ----------------------------------------------------

// The text split at every blank-line separator: a LF, any white space, a LF
// (the separator reaches the last LF of the white space that follows).
std::vector<std::string_view> split_blocks(std::string_view text) {
    std::vector<std::string_view> blocks;
    std::size_t block_start = 0;
    std::size_t i = 0;
    while ((i = text.find('\n', i)) != std::string_view::npos) {
        std::size_t last_lf = std::string_view::npos;
        for (const utf8::CodePoint c : utf8::code_points(text.substr(i + 1))) {
            if (!support::is_unicode_white_space(c.value)) break;
            if (c.value == '\n') last_lf = i + 1 + c.offset;
        }
        if (last_lf == std::string_view::npos) {
            ++i;
            continue;
        }
        blocks.push_back(text.substr(block_start, i - block_start));
        block_start = i = last_lf + 1;
    }
    blocks.push_back(text.substr(block_start));
    return blocks;
}

// The lines of a block whose trimmed form is not empty, untrimmed, in order.
std::vector<std::string_view> non_blank_lines(std::string_view block) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        const auto line = block.substr(start, end - start);
        if (!trim_unicode(line).empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The cue text of a block: the lines after the time line, joined, cleaned.
std::string text_after(const std::vector<std::string_view>& lines, std::size_t time_line) {
    std::string joined;
    for (std::size_t k = time_line + 1; k < lines.size(); ++k) {
        if (k > time_line + 1) joined.push_back('\n');
        joined.append(lines[k]);
    }
    return clean_cue_text(joined);
}

std::string join_lines(const std::vector<std::string_view>& lines) {
    std::string joined;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) joined.push_back('\n');
        joined.append(lines[k]);
    }
    return joined;
}

// A line of ASCII digits alone (white space around them allowed).
bool is_cue_number(std::string_view line) {
    const std::string_view digits = trim_unicode(line);
    return !digits.empty() && std::ranges::all_of(digits, is_digit);
}

std::optional<std::size_t> first_arrow_line(const std::vector<std::string_view>& lines) {
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (lines[k].find("-->") != std::string_view::npos) return k;
    }
    return std::nullopt;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    std::size_t found = 0;
    while ((found = text.find(from, start)) != std::string::npos) {
        out.append(text, start, found - start);
        out.append(to);
        start = found + from.size();
    }
    if (start == 0) return;
    out.append(text, start);
    text = std::move(out);
}

// Every "{...}" override block removed (an unclosed "{" stays).
std::string remove_ass_overrides(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

// The text split at ',' into at most `limit` pieces, the last keeping any
// further commas.
std::vector<std::string_view> split_commas(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (pieces.size() + 1 < limit) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) break;
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

std::string_view subtitle_format_name(SubtitleFormat format) {
    switch (format) {
    case SubtitleFormat::Vtt: return "vtt";
    case SubtitleFormat::Ass: return "ass";
    case SubtitleFormat::Srt: break;
    }
    return "srt";
}

SubtitleFormat detect_subtitle_format(std::string_view text, std::string_view path) {
    if (ends_with_nocase(path, ".ass") || ends_with_nocase(path, ".ssa")) return SubtitleFormat::Ass;
    if (ends_with_nocase(path, ".vtt")) return SubtitleFormat::Vtt;
    if (ends_with_nocase(path, ".srt")) return SubtitleFormat::Srt;

    const std::string head = well_formed(support::first_code_points(text, 4000));
    const auto start = support::first_code_points(support::trim_unicode_start(head), 64);
    if (support::to_unicode_upper(start).starts_with("WEBVTT")) return SubtitleFormat::Vtt;
    if (support::to_unicode_upper(support::first_code_points(head, 2000)).find("[SCRIPT INFO]") != std::string::npos) {
        return SubtitleFormat::Ass;
    }
    if (support::to_unicode_upper(head).find("[EVENTS]") != std::string::npos) {
        return SubtitleFormat::Ass;
    }
    return SubtitleFormat::Srt;
}

std::vector<SrtBlock> read_srt_blocks(std::string_view text) {
    const std::string valid = well_formed(text);
    const std::string normalized = support::normalize_line_ends(trim_unicode(valid));
    std::vector<SrtBlock> blocks;
    // The text lines of the cue being read; none is open before the first
    // time line, after a blank line, or after a damaged time line.
    std::vector<std::string_view> lines;
    bool open = false;
    const auto close = [&] {
        if (open) blocks.back().text = std::string(trim_unicode(join_lines(lines)));
        lines.clear();
        open = false;
    };
    std::size_t start = 0;
    while (start <= normalized.size()) {
        std::size_t end = normalized.find('\n', start);
        if (end == std::string::npos) end = normalized.size();
        const std::string_view line = std::string_view(normalized).substr(start, end - start);
        start = end + 1;
        if (trim_unicode(line).empty()) {
            close();
        } else if (line.find("-->") != std::string_view::npos) {
            // A cue number written straight under the last text line
            // belongs to this time line.
            if (open && !lines.empty() && is_cue_number(lines.back())) lines.pop_back();
            close();
            const auto times = find_hms_times(line, ",.", 3, 1, 2);
            if (times.size() >= 2) {
                blocks.push_back({.start_ms = times[0].ms, .end_ms = times[1].ms});
                open = true;
            }
        } else if (open) {
            lines.push_back(line);
        }
    }
    close();
    return blocks;
}

std::vector<media::SubtitleCue> parse_srt(std::string_view text) {
    std::vector<media::SubtitleCue> cues;
    for (SrtBlock& block : read_srt_blocks(text)) {
        std::string cleaned = clean_cue_text(block.text);
        if (cleaned.empty()) continue;
        cues.push_back({.start_ms = block.start_ms, .end_ms = block.end_ms, .text = std::move(cleaned)});
    }
    return cues;
}

std::vector<media::SubtitleCue> parse_webvtt(std::string_view text) {
    const std::string normalized = support::normalize_line_ends(well_formed(text));
    std::string_view body = normalized;
    if (support::trim_unicode_start(body).starts_with("WEBVTT")) {
        // The header block goes up to the first empty line; a cue written
        // straight under the header goes with it.
        const std::size_t blank = body.find("\n\n");
        body = blank == std::string_view::npos ? std::string_view{} : body.substr(blank + 2);
    }
    std::vector<media::SubtitleCue> cues;
    for (const auto block : split_blocks(trim_unicode(body))) {
        const auto lines = non_blank_lines(block);
        const auto time_line = first_arrow_line(lines);
        if (!time_line) continue;
        const std::string_view line = lines[*time_line];
        const std::size_t arrow = line.find("-->");
        const std::string_view after = line.substr(arrow + 3);
        const auto start = find_vtt_time(line.substr(0, arrow));
        const auto end = find_vtt_time(after.substr(0, after.find("-->")));
        if (!start || !end) continue;
        std::string cue_text = text_after(lines, *time_line);
        if (cue_text.empty()) continue;
        cues.push_back({.start_ms = *start, .end_ms = *end, .text = std::move(cue_text)});
    }
    return cues;
}

std::vector<media::SubtitleCue> parse_ass(std::string_view text) {
    const std::string normalized = support::normalize_line_ends(well_formed(text));
    std::string_view rest = normalized;
    bool in_events = false;
    std::vector<std::string> field_names;
    std::vector<media::SubtitleCue> cues;
    while (true) {
        const std::size_t lf = rest.find('\n');
        const std::string_view line = trim_unicode(rest.substr(0, lf));

        if (starts_with_nocase(line, "[events]")) {
            in_events = true;
        } else if (line.starts_with('[')) {
            // Another section header ends the events; a stray "[" line
            // inside them is ignored.
            if (line.ends_with(']')) in_events = false;
        } else if (!in_events) {
            // Script info and styles are not read.
        } else if (starts_with_nocase(line, "format:")) {
            field_names.clear();
            for (auto piece : split_commas(trim_unicode(line.substr(7)), SIZE_MAX)) {
                field_names.push_back(to_ascii_lower(trim_unicode(piece)));
            }
        } else if (starts_with_nocase(line, "dialogue:") && !field_names.empty()) {
            const auto pieces = split_commas(line.substr(9), field_names.size());
            if (pieces.size() == field_names.size()) {
                std::string_view start, end, body;
                for (std::size_t k = 0; k < pieces.size(); ++k) {
                    if (field_names[k] == "start") start = pieces[k];
                    if (field_names[k] == "end") end = pieces[k];
                    if (field_names[k] == "text") body = pieces[k];
                }
                std::string cue_text = remove_ass_overrides(body);
                replace_all(cue_text, "\\N", "\n");
                replace_all(cue_text, "\\n", "\n");
                replace_all(cue_text, "\\h", " ");
                cue_text = clean_cue_text(cue_text);
                if (!cue_text.empty()) {
                    cues.push_back({.start_ms = parse_ass_time(start),
                                    .end_ms = parse_ass_time(end),
                                    .text = std::move(cue_text)});
                }
            }
        }
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    return cues;
}

std::vector<media::SubtitleCue> parse_subtitle_text(SubtitleFormat format, std::string_view text) {
    switch (format) {
    case SubtitleFormat::Vtt: return parse_webvtt(text);
    case SubtitleFormat::Ass: return parse_ass(text);
    case SubtitleFormat::Srt: break;
    }
    return parse_srt(text);
}

std::string clean_cue_text(std::string_view text) {
    const std::string normalized = support::normalize_line_ends(text);
    std::string out;
    out.reserve(normalized.size());
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t pos = 0;
    while (pos < normalized.size()) {
        const std::size_t open = normalized.find('<', pos);
        if (open == std::string::npos) break;
        std::size_t name = open + 1;
        if (name < normalized.size() && normalized[name] == '/') ++name;
        if (name < normalized.size() && is_letter(normalized[name])) {
            const std::size_t close = normalized.find('>', name + 1);
            if (close == std::string::npos) break;  // no tag can close after this
            out.append(normalized, pos, open - pos);
            pos = close + 1;
        } else {
            out.append(normalized, pos, open + 1 - pos);
            pos = open + 1;
        }
    }
    out.append(normalized, pos);
    return std::string(trim_unicode(out));
}

std::int64_t parse_ass_time(std::string_view field) {
    const auto matches = find_hms_times(field, ".", 2, 10, 1);
    return matches.empty() ? 0 : matches.front().ms;
}

}  // namespace qb::subtitles
