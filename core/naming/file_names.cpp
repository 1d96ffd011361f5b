/*
 * Builds a new file name from a naming template and the values known for a film or episode,
 * keeping the source file's extension. Both entry points choose the film or TV template and share
 * one path: fill in the fields, tidy what empty fields leave behind, make the result a valid file
 * name, then fit it and the extension into the byte limit. A separate check finds unbalanced
 * braces in a template and words the problem for a message.
 */
#include "core/naming/file_names.h"

#include "core/naming/name_patterns.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::naming {

namespace {

// Pads to at least two digits and never cuts: 7 gives "07", 120 stays "120".
std::string two_digits(std::uint32_t number) {
    std::string text = std::to_string(number);
    if (text.size() < 2) text.insert(0, "0");
    return text;
}

// An absent value gives empty text, whose leftover brackets and dashes render_naming_template
// removes afterwards. A token that none of the tests name is treated as the episode title.
std::string token_value(std::string_view token, const TemplateValues& values, const std::string& se) {
    if (token == "title") return std::string(values.title);
    if (token == "year") return values.year ? std::to_string(*values.year) : std::string();
    if (token == "season") return values.season ? two_digits(*values.season) : std::string();
    if (token == "episode") return values.episode ? two_digits(*values.episode) : std::string();
    if (token == "se") return se;
    return values.episode_title ? std::string(*values.episode_title) : std::string();
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Only the part before the first dot counts, in any ASCII case: "con.txt" and "Com1" are reserved,
// "console" and "COM0" are not.
bool is_reserved_device_name(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    for (char& c : base) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

std::string filename_from(std::string_view source_name, bool tv, const TemplateValues& values,
                          std::string_view movie_template, std::string_view tv_template) {
    // The extension is split off first and added back last, so the length cap in sanitise_filename
    // cannot cut it away. If nothing is left of the rendered name, the source's own stem stands
    // in.
    const FileNameParts source = split_file_extension(source_name);
    std::string name = sanitise_filename(render_naming_template(tv ? tv_template : movie_template, values));
    if (name.empty()) name = source.stem;
    // The extension counts towards the name's 255 bytes too: a long title
    // gives way to it (between characters, no blank or dot left at the end).
    if (name.size() + source.extension.size() > max_name_bytes && source.extension.size() < max_name_bytes) {
        // With ".mkv" a name of 253 bytes is cut to at most 251. The condition above also makes
        // sure the extension is shorter than the limit; otherwise this unsigned subtraction could
        // wrap round.
        std::string_view cut = support::first_bytes_at_character(name, max_name_bytes - source.extension.size());
        cut = support::trim_unicode_end(cut);
        while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.remove_suffix(1);
        // If trimming left nothing, the uncut name is kept rather than a bare extension.
        if (!cut.empty()) name = std::string(cut);
    }
    name += source.extension;
    return name;
}

}  // namespace

// One flag is enough because fields may not nest. The first problem from the left is reported:
// "{a{b}" fails at its second "{", "a}" at the "}", and "{title" only after the loop.
std::optional<std::string> template_brace_problem(std::string_view name_template) {
    bool open = false;
    for (const char c : name_template) {
        if (c == '{') {
            if (open) return std::string("it has a \"{\" inside another \"{\"");
            open = true;
        } else if (c == '}') {
            if (!open) return std::string("it has a \"}\" with no \"{\" before it");
            open = false;
        }
    }
    if (open) return std::string("it has a \"{\" that is never closed");
    return std::nullopt;
}

std::string render_naming_template(std::string_view name_template, const TemplateValues& values) {
    // The combined form needs both numbers: season 1 and episode 2 give "S01E02", and with either
    // one absent it is empty.
    const std::string se = values.season && values.episode
                               ? "S" + two_digits(*values.season) + "E" + two_digits(*values.episode)
                               : std::string();
    // Fields must be filled in before the clean-up, since it is the empty values that leave "()"
    // or stray dashes. Whitespace comes last because the steps before it can leave blanks side by
    // side. The clean-up also runs over the inserted values.
    std::string text = TEMPLATE_FIELD_RE->replace_all(
        name_template, [&](const support::Captures& groups) { return token_value(groups[1]->text, values, se); });
    text = EMPTY_PARENS_RE->replace_all(text, "");
    text = EMPTY_BRACKETS_RE->replace_all(text, "");
    text = DOUBLE_DASH_RE->replace_all(text, " - ");
    text = EDGE_DASH_RE->replace_all(text, "");
    text = TEMPLATE_WHITESPACE_RE->replace_all(text, " ");
    return std::string(support::trim_unicode(text));
}

// May return empty text, for instance for "...", so callers need a fallback.
std::string sanitise_filename(std::string_view input) {
    const std::string valid = utf8::is_valid_utf8(input) ? std::string(input) : utf8::to_valid_utf8(input);
    // Characters Windows refuses go; control characters become blanks.
    const std::string kept = FORBIDDEN_FILENAME_CHARS_RE->replace_all(valid, "");
    std::string blanked;
    blanked.reserve(kept.size());
    for (const utf8::CodePoint c : utf8::code_points(kept)) {
        if (is_control(c.value)) {
            // A blank instead of nothing keeps the words on either side of a tab or line break
            // apart.
            blanked += ' ';
        } else {
            blanked.append(kept, c.offset, c.length);
        }
    }
    // Single blanks; no white space at the ends, and no dots or blanks
    // at either end: Windows drops trailing ones, and a leading dot makes a
    // hidden file that media servers pass over.
    const std::string collapsed = FILENAME_WHITESPACE_RE->replace_all(blanked, " ");
    std::string_view name = support::trim_unicode(collapsed);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.remove_prefix(1);
    // Device names Windows reserves, with or without an extension.
    std::string text = is_reserved_device_name(name) ? "_" + std::string(name) : std::string(name);
    // At most 200 characters and 255 bytes (a Linux name's limit), cut
    // between characters.
    std::string_view capped = support::first_code_points(text, max_name_characters);
    capped = support::first_bytes_at_character(capped, max_name_bytes);
    if (capped.size() < text.size()) text = std::string(support::trim_unicode_end(capped));
    return text;
}

// Dots at the start do not begin an extension, so ".hidden" and "..." are all stem, while
// "a.b.mkv" splits into "a.b" and ".mkv". Both parts are views into the given name, which must
// outlive them.
FileNameParts split_file_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find_first_not_of('.') > dot) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// Only the exact text "tv" selects the TV template; any other media type uses the film template.
std::string filename_from_guess(std::string_view source_name, std::string_view media_type, const TemplateValues& values,
                                std::string_view movie_template, std::string_view tv_template) {
    return filename_from(source_name, media_type == "tv", values, movie_template, tv_template);
}

// Title, year and episode title come from the candidate, but season and episode come from the
// caller's arguments.
std::string filename_from_candidate(const media::RenameCandidate& candidate, std::string_view source_name,
                                    std::optional<std::uint32_t> season, std::optional<std::uint32_t> episode,
                                    std::string_view movie_template, std::string_view tv_template) {
    const TemplateValues values{
        .title = candidate.title,
        .year = candidate.year,
        .season = season,
        .episode = episode,
        .episode_title = candidate.episode_title,
    };
    return filename_from(source_name, candidate.media_type == "tv", values, movie_template, tv_template);
}

}  // namespace qb::naming
