/*
 * Reads SRT, WebVTT and ASS text into timed cues. The format is judged by file extension first and
 * by content second, and each parser then mends the encoding, unifies line ends, walks the lines
 * and drops cues whose cleaned text is empty. All three find times with the same clock-time
 * search, which returns views into the line, so the normalised text must live until the times are
 * converted. Damaged time lines lose their own cue and not the rest of the file.
 */
#include "core/subtitles/text_formats.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/subtitles/character_references.h"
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

// The digits of a decimal fraction of a second ("5" is half of one, "766"
// a little over three quarters) in whole `units_per_second`, rounded half
// up: read exactly, however many digits it has.
std::int64_t fraction_units(std::string_view digits, std::int64_t units_per_second) {
    // With 1000 units, "766" adds 700, 60 and 6. "7666" stops after three digits, and the fourth
    // rounds the result up to 767. "9999" gives 1000, a full second, which carries properly
    // because the caller adds it to the total. Exact for powers of ten, since place is divided by
    // ten for each digit.
    std::int64_t value = 0;
    std::int64_t place = units_per_second;
    std::size_t k = 0;
    for (; k < digits.size() && place >= 10; ++k) {
        place /= 10;
        value += (digits[k] - '0') * place;
    }
    if (k < digits.size() && digits[k] >= '5') ++value;
    return value;
}

bool two_digits_at(std::string_view line, std::size_t at) {
    return at + 2 <= line.size() && is_digit(line[at]) && is_digit(line[at + 1]);
}

// "mm:ss" at `at`: two digits, ':', two digits.
bool minutes_seconds_at(std::string_view line, std::size_t at) {
    // Checks the pattern, not the range: 75 minutes pass and are later counted as 4500 seconds.
    return two_digits_at(line, at) && at + 2 < line.size() && line[at + 2] == ':' && two_digits_at(line, at + 3);
}

}  // namespace

// In milliseconds "01:02:03,5" is 3'600'000 + 120'000 + 3'000 + 500 = 3'723'500. Huge hours
// saturate instead of wrapping round.
std::int64_t ClockTime::in_units(std::int64_t units_per_second) const {
    std::int64_t total = saturating_mul(digits_value(hours), saturating_mul(3600, units_per_second));
    total = saturating_add(total, saturating_mul(digits_value(minutes), 60 * units_per_second));
    total = saturating_add(total, saturating_mul(digits_value(seconds), units_per_second));
    return saturating_add(total, fraction_units(fraction, units_per_second));
}

// Tries each digit as a possible start and returns the first time that fits, as views into line;
// the caller must keep that text alive. begin and end are offsets in line, so a search can go on
// from end.
std::optional<ClockTime> find_clock_time(std::string_view line, std::size_t from, TimeHours hours) {
    std::size_t run_end = from;
    for (std::size_t p = from; p < line.size(); ++p) {
        if (!is_digit(line[p])) continue;
        // The end of the digit run is worked out once and kept for later digits of the same run,
        // so a long run isn't scanned again from each of them.
        if (run_end <= p) {
            run_end = p;
            while (run_end < line.size() && is_digit(line[run_end])) ++run_end;
        }
        ClockTime time{.begin = p};
        if (run_end < line.size() && line[run_end] == ':' && minutes_seconds_at(line, run_end + 1)) {
            // h:mm:ss, the hours reaching the first ':'.
            time.hours = line.substr(p, run_end - p);
            // Offsets count from the first ':' at run_end: minutes at +1, the second ':' at +3,
            // seconds at +4, end at +6. For "1:02:03", run_end is 1 and end is 7.
            time.minutes = line.substr(run_end + 1, 2);
            time.seconds = line.substr(run_end + 4, 2);
            time.end = run_end + 6;
        } else if (hours == TimeHours::Optional && minutes_seconds_at(line, p) &&
                   (p + 5 == line.size() || line[p + 5] != ':')) {
            // Reached only if the longer form doesn't fit. The test for a following ':' keeps a
            // broken "12:34:5" from being read as 12 minutes 34 seconds.
            time.minutes = line.substr(p, 2);
            time.seconds = line.substr(p + 3, 2);
            time.end = p + 5;
        } else {
            continue;
        }
        // The mark counts only with a digit behind it, so punctuation after a time is left alone.
        // Comma and point are both taken, whatever the format.
        if (time.end + 1 < line.size() && (line[time.end] == ',' || line[time.end] == '.') &&
            is_digit(line[time.end + 1])) {
            std::size_t digits_end = time.end + 1;
            while (digits_end < line.size() && is_digit(line[digits_end])) ++digits_end;
            time.fraction = line.substr(time.end + 1, digits_end - time.end - 1);
            time.end = digits_end;
        }
        return time;
    }
    return std::nullopt;
}

namespace {

// The first `limit` times of the line, one after another.
std::vector<ClockTime> find_clock_times(std::string_view line, std::size_t limit, TimeHours hours) {
    std::vector<ClockTime> times;
    std::size_t from = 0;
    while (times.size() < limit) {
        auto time = find_clock_time(line, from, hours);
        if (!time) break;
        // Going on from the end of the last match keeps two times from sharing digits.
        from = time->end;
        times.push_back(*time);
    }
    return times;
}

// ---- blocks and lines ----------------------------------------------------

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

// Works from left to right and doesn't search the inserted text again. from must not be empty, or
// the search would find the same place forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    std::size_t found = 0;
    while ((found = text.find(from, start)) != std::string::npos) {
        out.append(text, start, found - start);
        out.append(to);
        start = found + from.size();
    }
    // A match always moves start past zero, so zero means nothing was found and the text stays as
    // it is.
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
        // A block runs to the first '}' after its '{', so "{\i1}Hi{\i0}" becomes "Hi". If either
        // brace is missing, the loop ends and the rest is copied as it stands.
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
    // With limit 3, "a,b,c,d" gives "a", "b" and "c,d". The result has at least one piece, even
    // for empty text.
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

// A known extension settles the matter without a look at the text. Otherwise the WEBVTT signature
// is tested first, then the two ASS section names within the opening part of the text, ignoring
// case; SRT is the answer when nothing matches.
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

// Cues are opened by their time line, not by their number, so files with missing or wrong numbers
// still read. Text under a damaged time line is dropped up to the next usable one. Blocks without
// text are kept here.
std::vector<SrtBlock> read_srt_blocks(std::string_view text) {
    const std::string valid = well_formed(text);
    const std::string normalized = support::normalize_line_ends(trim_unicode(valid));
    std::vector<SrtBlock> blocks;
    // The text lines of the cue being read; none is open before the first
    // time line, after a blank line, or after a damaged time line.
    std::vector<std::string_view> lines;
    bool open = false;
    // blocks.back() is the open cue, because open is set only right after a block has been added.
    // Does nothing but reset when no cue is open.
    const auto close = [&] {
        if (open) blocks.back().text = std::string(trim_unicode(join_lines(lines)));
        lines.clear();
        open = false;
    };
    std::size_t start = 0;
    // With <=, the text after the last line feed is visited too; start then becomes size + 1 and
    // ends the loop.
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
            const auto times = find_clock_times(line, 2, TimeHours::Optional);
            // Both times are needed; with fewer, open stays false and the following lines are
            // ignored.
            if (times.size() == 2) {
                blocks.push_back({.start_ms = times[0].in_units(1000), .end_ms = times[1].in_units(1000)});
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
        // Cleaning can empty a block that held only tags, so the test comes after it.
        if (cleaned.empty()) continue;
        cues.push_back({.start_ms = block.start_ms, .end_ms = block.end_ms, .text = std::move(cleaned)});
    }
    return cues;
}

namespace {

// The times of a WebVTT time line: the first time before its first "-->"
// and the first after it (and before any second one); none unless both.
std::optional<std::pair<std::int64_t, std::int64_t>> vtt_times(std::string_view line, std::string* settings) {
    const std::size_t arrow = line.find("-->");
    if (arrow == std::string_view::npos) return std::nullopt;
    const auto start = find_clock_time(line.substr(0, arrow), 0, TimeHours::Optional);
    std::string_view after = line.substr(arrow + 3);
    // Cut at a second arrow, so a time behind that one can't be taken for the end time.
    after = after.substr(0, after.find("-->"));
    const auto end = find_clock_time(after, 0, TimeHours::Optional);
    if (!start || !end) return std::nullopt;
    if (settings != nullptr) *settings = std::string(trim_unicode(after.substr(end->end)));
    return std::pair{start->in_units(1000), end->in_units(1000)};
}

}  // namespace

// Keeps all but the damaged parts in file order: the header, cues, and other blocks such as notes
// as plain text. The line views point into normalized, so whatever goes into the document is
// copied into strings.
VttDocument read_vtt_document(std::string_view text) {
    const std::string normalized = support::normalize_line_ends(well_formed(text));
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= normalized.size();) {
        std::size_t end = normalized.find('\n', start);
        if (end == std::string::npos) end = normalized.size();
        lines.push_back(std::string_view(normalized).substr(start, end - start));
        start = end + 1;
    }
    VttDocument document;
    std::size_t k = 0;
    // The header: "WEBVTT" (after white space) and what follows it up to a
    // blank line or the first time line.
    while (k < lines.size() && trim_unicode(lines[k]).empty()) ++k;
    // Without the signature the header stays empty and reading starts at this same line, so its
    // content isn't lost.
    if (k < lines.size() && support::trim_unicode_start(lines[k]).starts_with("WEBVTT")) {
        std::vector<std::string_view> header{support::trim_unicode_start(lines[k])};
        // Stopping at a time line saves the first cue of a file that has no blank line after its
        // header.
        for (++k; k < lines.size() && !trim_unicode(lines[k]).empty() && !lines[k].contains("-->"); ++k) {
            header.push_back(lines[k]);
        }
        document.header = join_lines(header);
    }

    // Lines of the block being read: those of a cue when one is open, else
    // those since the last blank line; a damaged time line skips its block.
    std::optional<VttCue> cue;
    // Holds cue text while a cue is open and loose lines otherwise, so it must be emptied whenever
    // one role gives way to the other.
    std::vector<std::string_view> pending;
    bool skipping = false;
    const auto close_cue = [&] {
        if (!cue) return;
        cue->text = std::string(trim_unicode(join_lines(pending)));
        document.items.push_back({.cue = std::move(cue)});
        // A moved-from optional still counts as holding a value; without reset() the cue would
        // seem open and be added again.
        cue.reset();
        pending.clear();
    };
    const auto close_block = [&] {
        // Closing the cue empties pending, so the block below is added only when the lines
        // belonged to no cue.
        close_cue();
        if (!pending.empty()) document.items.push_back({.block = join_lines(pending)});
        pending.clear();
        skipping = false;
    };
    for (; k < lines.size(); ++k) {
        const std::string_view line = lines[k];
        if (trim_unicode(line).empty()) {
            close_block();
            continue;
        }
        // The arrow decides what a time line is, even inside cue text, so it ends the open cue
        // whether or not its times can be read.
        if (!line.contains("-->")) {
            if (!skipping) pending.push_back(line);
            continue;
        }
        std::string settings;
        const auto times = vtt_times(line, &settings);
        std::string identifier;
        if (cue) {
            // A cue number written straight under the last text line belongs
            // to this time line, as in SRT.
            if (times && !pending.empty() && is_cue_number(pending.back())) {
                identifier = std::string(trim_unicode(pending.back()));
                pending.pop_back();
            }
            close_cue();
        } else if (!pending.empty()) {
            // The line above a time line is the cue's identifier; above a
            // damaged one, it goes with the block.
            if (times) identifier = std::string(trim_unicode(pending.back()));
            pending.pop_back();
            // Lines above the identifier form a block of their own: "NOTE x", "1" and a time line
            // give the block "NOTE x" and a cue with identifier "1".
            if (!pending.empty() && !skipping) document.items.push_back({.block = join_lines(pending)});
            pending.clear();
        }
        // Set afresh at each time line, so a good one directly below a damaged one is read without
        // a blank line between them.
        skipping = !times;
        if (times) {
            cue = VttCue{.identifier = std::move(identifier),
                         .start_ms = times->first,
                         .end_ms = times->second,
                         .settings = std::move(settings)};
        }
    }
    close_block();
    return document;
}

std::string vtt_cue_text(std::string_view text) {
    // Tags are removed before references are decoded, so "&lt;i&gt;" survives as a visible "<i>".
    // In the other order it would be stripped as a tag. The second trim handles references that
    // decode to white space at the ends.
    return std::string(trim_unicode(decode_character_references(clean_cue_text(text))));
}

std::vector<media::SubtitleCue> parse_webvtt(std::string_view text) {
    std::vector<media::SubtitleCue> cues;
    for (const auto& item : read_vtt_document(text).items) {
        // Items without a cue are the plain blocks, which have no times.
        if (!item.cue) continue;
        std::string cue_text = vtt_cue_text(item.cue->text);
        if (cue_text.empty()) continue;
        cues.push_back({.start_ms = item.cue->start_ms, .end_ms = item.cue->end_ms, .text = std::move(cue_text)});
    }
    return cues;
}

// Calls visit for every line, also those outside the events, with the line untrimmed, so a caller
// can rebuild the text around the dialogue. The views point into text and field_names into a local
// list that the next Format line changes, so neither the pointer nor its names may be kept after
// visit returns.
void walk_ass_lines(std::string_view text, const std::function<void(const AssLine&)>& visit) {
    std::string_view rest = text;
    bool in_events = false;
    std::vector<std::string> field_names;
    while (true) {
        const std::size_t lf = rest.find('\n');
        AssLine ass_line{.line = rest.substr(0, lf)};
        const std::string_view line = trim_unicode(ass_line.line);

        // Tested before the general '[' case, which would otherwise end the events at their own
        // header.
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
                // Lower case here is what lets ass_event compare the names directly.
                field_names.push_back(to_ascii_lower(trim_unicode(piece)));
            }
            ass_line.format = true;
            ass_line.field_names = &field_names;
        } else if (starts_with_nocase(line, "dialogue:")) {
            ass_line.dialogue = true;
            if (!field_names.empty()) {
                // The field count is the limit, so commas in the last field survive: with Layer,
                // Start, End and Text, "0,0:00:01.00,0:00:02.50,Hi, you" ends in "Hi, you".
                auto pieces = split_commas(line.substr(9), field_names.size());
                // A line with too few fields, like one before any Format line, is still visited as
                // dialogue but without field_names, which tells callers that it can't be read.
                if (pieces.size() == field_names.size()) {
                    ass_line.pieces = std::move(pieces);
                    ass_line.field_names = &field_names;
                }
            }
        }
        visit(ass_line);
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
}

// Finds its fields by name, so their order in the Format line doesn't matter. Pieces and names
// have equal length for dialogue; a Format line has no pieces and gives an empty event.
AssEvent ass_event(const AssLine& line) {
    AssEvent event;
    if (line.field_names == nullptr) return event;
    std::string_view body;
    for (std::size_t k = 0; k < line.pieces.size(); ++k) {
        const std::string& name = (*line.field_names)[k];
        if (name == "start") event.start = line.pieces[k];
        if (name == "end") event.end = line.pieces[k];
        if (name == "text") body = line.pieces[k];
    }
    // Override blocks go first, so escapes inside them vanish with them. The line-break and space
    // escapes are turned into real characters before cleaning, so that its trim also removes those
    // at either end.
    std::string cue_text = remove_ass_overrides(body);
    replace_all(cue_text, "\\N", "\n");
    replace_all(cue_text, "\\n", "\n");
    replace_all(cue_text, "\\h", " ");
    event.text = clean_cue_text(cue_text);
    return event;
}

std::vector<media::SubtitleCue> parse_ass(std::string_view text) {
    const std::string normalized = support::normalize_line_ends(well_formed(text));
    std::vector<media::SubtitleCue> cues;
    walk_ass_lines(normalized, [&cues](const AssLine& line) {
        if (line.field_names == nullptr) return;
        AssEvent event = ass_event(line);
        // Also drops Format lines, which pass the check above but carry no text.
        if (event.text.empty()) return;
        cues.push_back({.start_ms = parse_ass_time(event.start),
                        .end_ms = parse_ass_time(event.end),
                        .text = std::move(event.text)});
    });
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

// Removes what looks like a tag: '<', perhaps '/', then an ASCII letter, up to the next '>'.
// "<i>Hi</i>" becomes "Hi", while "a < b" and "<3" stay.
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
            // Keeps this '<' and goes on directly behind it, so a real tag that follows is still
            // found: "<<i>" leaves "<".
            out.append(normalized, pos, open + 1 - pos);
            pos = open + 1;
        }
    }
    out.append(normalized, pos);
    return std::string(trim_unicode(out));
}

// Hours are required, so "0:00:01.50" gives 1500, but "00:01.50" counts as no time and gives 0.
std::int64_t parse_ass_time(std::string_view field) {
    const auto time = find_clock_time(field, 0, TimeHours::Needed);
    return time ? time->in_units(1000) : 0;
}

}  // namespace qb::subtitles
