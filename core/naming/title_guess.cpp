/*
 * Turns a file name into a title, year, season, episode and episode title by trimming a view of
 * the name and then cleaning what is left. guess_title first cuts the extension, a trailing number
 * and a release group off the end, then looks for a season-and-episode mark. Text before the mark
 * becomes the show and text after it the episode title; without a mark the whole stem is cleaned
 * as one title. Order matters throughout, because a step may rely on dots, dashes or tags that a
 * later one removes.
 */
#include "core/naming/title_guess.h"

#include <charconv>

#include "core/naming/name_patterns.h"
#include "core/support/unicode_text.h"

namespace qb::naming {

namespace {

// from_chars leaves its output untouched on failure, so text without a leading digit, or a number
// too big for 32 bits, yields 0.
std::uint32_t decimal(std::string_view digits) {
    std::uint32_t number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return number;
}

bool is_ascii_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_edge_character(char c) {
    return c == ' ' || c == '(' || c == '-' || c == '.' || c == '[' || c == '_' || c == '{';
}

// The last year that no ASCII letter or digit touches.
std::optional<support::Match> last_standalone_year(std::string_view text) {
    std::optional<support::Match> found;
    // A later match overwrites an earlier one, so "2012 2009" gives 2009. The neighbours are
    // tested as bytes, so a non-ASCII letter beside the digits doesn't disqualify them.
    for (const support::Match& match : YEAR_RE->find_all(text)) {
        const bool clear_before = match.start == 0 || !is_ascii_alphanumeric(text[match.start - 1]);
        const bool clear_after = match.end() == text.size() || !is_ascii_alphanumeric(text[match.end()]);
        if (clear_before && clear_after) found = match;
    }
    return found;
}

// A group name after the last release tag ("... x264 GRP"): cut the text at
// the end of that tag; the tag itself goes with the other tags.
void drop_group_after_tags(std::string& text) {
    std::optional<support::Match> last;
    for (const support::Match& match : RELEASE_TAG_RE->find_all(text)) last = match;
    if (!last) return;
    const std::string_view after = support::trim_unicode(std::string_view(text).substr(last->end()));
    if (after.empty()) return;
    for (char c : after) {
        // A blank or punctuation mark means more than one plain word follows the tag, so "x264 My
        // Group" is left as it is.
        if (!is_ascii_alphanumeric(c)) return;
    }
    text.resize(last->end());
}

}  // namespace

std::string replace_dots_underscores(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '.' || c == '_') c = ' ';
    }
    return out;
}

CleanedTitle clean_title(std::string_view input, bool take_year) {
    CleanedTitle cleaned;
    // The disc pattern has to see the raw input, with its dots and underscores; the patterns after
    // it see blanks instead.
    std::string text = replace_dots_underscores(DISC_SEGMENT_RE->replace_all(input, " "));
    if (take_year) {
        if (const auto year = last_standalone_year(text)) {
            cleaned.year = decimal(year->text);
            // Everything from the year on goes, so "Heat 1995 x264" leaves "Heat " here, and the
            // tag never reaches the steps below.
            text.resize(year->start);
        }
    }
    text = BRACKETED_PART_RE->replace_all(text, " ");
    // Must run before the tags are removed, since the last tag is what shows where a group name
    // starts.
    drop_group_after_tags(text);
    text = RELEASE_TAG_RE->replace_all(text, " ");
    text = SPACED_DASH_RE->replace_all(text, " ");
    text = TITLE_WHITESPACE_RE->replace_all(text, " ");
    // This view points into `text`, which must stay unchanged until the title has been copied out.
    std::string_view title = text;
    while (!title.empty() && is_edge_character(title.front())) title.remove_prefix(1);
    while (!title.empty() && is_edge_character(title.back())) title.remove_suffix(1);
    cleaned.title = title;
    return cleaned;
}

CleanedTitle clean_title_year_or_plain(std::string_view text) {
    CleanedTitle cleaned = clean_title(text, true);
    // The second result replaces the first whole, so for "1917" the year is dropped as well as the
    // title restored.
    if (cleaned.title.empty()) cleaned = clean_title(text, false);
    return cleaned;
}

TitleGuess guess_title(std::string_view file_name) {
    // 1. The stem: before the last dot ("" for ".mkv").
    const auto dot = file_name.rfind('.');
    std::string_view stem = dot == std::string_view::npos ? file_name : file_name.substr(0, dot);

    // 2. A trailing "-2049" goes.
    if (const auto suffix = TRAILING_NUMBER_RE->find(stem)) stem = stem.substr(0, suffix->start);

    // 3. A trailing "-GROUP" goes, but only from a release name: without any
    // release tag a dashed last word is part of the title ("Spider-Man").
    if (RELEASE_TAG_RE->is_match(stem)) {
        if (const auto group = RELEASE_GROUP_RE->find(stem)) stem = stem.substr(0, group->start);
    }

    // 4. Season and episode, from the leftmost mark.
    TitleGuess guess;
    const auto mark = SEASON_EPISODE_RE->captures(stem);
    if (!mark) {
        CleanedTitle cleaned = clean_title_year_or_plain(stem);
        guess.title = std::move(cleaned.title);
        guess.year = cleaned.year;
        return guess;
    }
    const support::Match& whole = *(*mark)[0];
    guess.kind = "tv";
    // Groups 1 and 2 are dereferenced without a test, so SEASON_EPISODE_RE must set both whenever
    // it matches.
    guess.season = decimal((*mark)[1]->text);
    guess.episode = decimal((*mark)[2]->text);
    CleanedTitle show = clean_title_year_or_plain(stem.substr(0, whole.start));
    guess.title = std::move(show.title);
    guess.year = show.year;
    std::string_view rest = stem.substr(whole.end());
    // The episode title ends at the first tag: " Pilot x264 GRP" is cut to " Pilot ". A year in
    // what remains stays part of the title, because the cleaning below doesn't take one.
    if (const auto tag = RELEASE_TAG_RE->find(rest)) rest = rest.substr(0, tag->start);
    CleanedTitle episode = clean_title(rest, false);
    if (!episode.title.empty()) guess.episode_title = std::move(episode.title);
    return guess;
}

bool name_has_year(std::string_view name) {
    std::string file_name(name);
    // guess_title cuts at the last dot. The dummy extension takes that cut, so a folder named "Mr.
    // Nobody 2009" isn't reduced to "Mr" and its year lost.
    file_name += ".x";
    return guess_title(file_name).year.has_value();
}

}  // namespace qb::naming
