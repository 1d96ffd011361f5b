/*
 * Turns a file path into a show, season, disc, part and title number, or into nothing when the
 * path does not state enough. The classifier splits the title number off the stem, then has the
 * text before it and up to four parent folders parsed alike into marks and leftover text. Parsing
 * finds a mark by pattern, converts its number and blanks it, so that a later search cannot read
 * it again. The nearest statement of a number wins, and the first leftover text that is no generic
 * or extras folder name becomes the show title.
 */
#include "core/naming/disc_rip_title.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "core/naming/name_patterns.h"
#include "core/naming/title_guess.h"
#include "core/support/path_parts.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::naming {

namespace {

using WordTable = std::array<std::string_view, 21>;

// In all three tables a word's position is its value, so the order must not change. An empty entry
// 0 means the table has no word for zero; joined and table_index both pass over it.
constexpr WordTable number_words{"zero",     "one",     "two",     "three",     "four",     "five",     "six",
                                 "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",   "thirteen",
                                 "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
constexpr WordTable roman_numerals{"",   "i",   "ii",   "iii", "iv", "v",   "vi",   "vii",   "viii", "ix", "x",
                                   "xi", "xii", "xiii", "xiv", "xv", "xvi", "xvii", "xviii", "xix",  "xx"};
constexpr WordTable ordinal_words{"",           "first",      "second",     "third",     "fourth",    "fifth",
                                  "sixth",      "seventh",    "eighth",     "ninth",     "tenth",     "eleventh",
                                  "twelfth",    "thirteenth", "fourteenth", "fifteenth", "sixteenth", "seventeenth",
                                  "eighteenth", "nineteenth", "twentieth"};
constexpr std::string_view season_words = "season|series|staffel|saison|temporada|stagione";

// Compared with the output of normalise_name_words, so entries must be lower case with single
// blanks. "Blu-ray" becomes "blu ray" and "BluRay" becomes "bluray", which is why both forms are
// listed.
constexpr std::array<std::string_view, 31> generic_folder_names{
    "title", "titles",    "disc",     "disk",     "dvd",        "bd",     "bluray", "blu ray",
    "rip",   "rips",      "ripped",   "makemkv",  "video",      "videos", "movie",  "movies",
    "film",  "films",     "tv",       "tv shows", "shows",      "series", "season", "seasons",
    "media", "downloads", "episodes", "output",   "new folder", "temp",   "desktop"};
// The whole normalised name must equal an entry: "Bonus_Features" matches, "Season 1 Extras" does
// not. The list serves twice, to mark a title as an extra and to keep such a folder from becoming
// the show title.
constexpr std::array<std::string_view, 14> extras_folder_names{
    "extra",          "bonus",          "extras",           "shorts",           "scenes",
    "trailers",       "featurette",     "interviews",       "featurettes",      "bonus features",
    "bonus material", "deleted scenes", "special features", "behind the scenes"};

std::string joined(const WordTable& table) {
    std::string text;
    for (std::string_view word : table) {
        // An empty alternative in the pattern would let a mark match without any number after it.
        if (word.empty()) continue;
        if (!text.empty()) text += '|';
        text += word;
    }
    return text;
}

template <std::size_t N>
bool is_listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

std::optional<std::uint32_t> table_index(const WordTable& table, std::string_view word) {
    for (std::size_t index = 0; index < table.size(); ++index) {
        if (!table[index].empty() && table[index] == word) return static_cast<std::uint32_t>(index);
    }
    return std::nullopt;
}

// None for empty text, for anything left over after the digits, and for a number too large for 32
// bits.
std::optional<std::uint32_t> parse_decimal(std::string_view digits) {
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

bool all_blank(std::string_view text) { return support::trim_unicode(text).empty(); }

// Overwrites instead of erasing, so the text keeps its length and byte offsets taken earlier stay
// valid.
void blank_out(std::string& text, std::size_t start, std::size_t end) {
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(start), text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
}

// The season marks in the order that settles equal starts.
enum class SeasonMark { SeasonDisc, Short, Word, Ordinal };

// The mark is kept beside the match because only a SeasonDisc match also carries a disc number.
struct Candidate {
    NumberMatch match;
    SeasonMark mark;
};

}  // namespace

// Group 1 is the season and group 2 the disc. The closing word boundary makes the order of the
// number words harmless: in "S1 Disc Fourteen" the alternative "four" matches first, fails at the
// boundary, and the search goes on to "fourteen".
const support::Pattern& season_disc_pattern() {
    static const support::Pattern pattern(R"((?i)\bs([0-9]{1,2})\s*(?:dis[ck]|dvd|bd|d)\s*([0-9]{1,2}|)" +
                                          joined(number_words) + R"()\b)");
    return pattern;
}

const support::Pattern& season_word_pattern() {
    static const support::Pattern pattern(R"((?i)\b(?:)" + std::string(season_words) + R"()\s*([0-9]{1,2}|)" +
                                          joined(number_words) + "|" + joined(roman_numerals) + R"()\b)");
    return pattern;
}

// Here the number comes before the season word, as in "2nd Season" or "Second Series", and at
// least one blank must part them.
const support::Pattern& ordinal_season_pattern() {
    static const support::Pattern pattern(R"((?i)\b([0-9]{1,2}(?:st|nd|rd|th)|)" + joined(ordinal_words) +
                                          R"()\s+(?:)" + std::string(season_words) + R"()\b)");
    return pattern;
}

// Roman numerals are not accepted after a disc word, unlike after a season or part word, so "Disc
// II" gives no disc.
const support::Pattern& disc_pattern() {
    static const support::Pattern pattern(R"((?i)\b(?:dis[ck]|dvd|bd)\s*([0-9]{1,2}|)" + joined(number_words) +
                                          R"()\b)");
    return pattern;
}

const support::Pattern& part_pattern() {
    static const support::Pattern pattern(R"((?i)\b(?:part|pt|vol(?:ume)?)\s*([0-9]{1,2}|)" + joined(number_words) +
                                          "|" + joined(roman_numerals) + R"()\b)");
    return pattern;
}

// Tries plain digits, then digits with an ending, then the three tables. "2nd" has one leading
// digit and two further characters, so "nd" is checked and "2" parsed; "IV" is lower-cased and
// found at position 4 of the roman numerals. The ending is not matched against the number, so
// "2th" also gives 2.
std::optional<std::uint32_t> number_from_word(std::string_view captured) {
    if (captured.empty()) return std::nullopt;
    const std::string word = support::to_ascii_lower(captured);
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const std::size_t digits = static_cast<std::size_t>(std::ranges::find_if_not(word, is_digit) - word.begin());
    if (digits == word.size()) return parse_decimal(word);
    if (digits > 0 && digits + 2 == word.size()) {
        const std::string_view ending = std::string_view(word).substr(digits);
        if (ending == "st" || ending == "nd" || ending == "rd" || ending == "th") {
            return parse_decimal(std::string_view(word).substr(0, digits));
        }
    }
    if (auto index = table_index(roman_numerals, word)) return index;
    if (auto index = table_index(number_words, word)) return index;
    return table_index(ordinal_words, word);
}

std::optional<NumberMatch> match_number_in_name(const support::Pattern& pattern, std::string_view text,
                                                bool two_numbers) {
    std::optional<NumberMatch> found;
    // Walks the matches left to right; the replacement text is dropped.
    pattern.replace_all(text, [&](const support::Captures& groups) {
        // The replacement cannot be stopped early, so matches after the first usable one are
        // passed over here. A match whose number does not convert leaves found empty, and the next
        // match gets its chance.
        if (found) return std::string();
        const auto group = [&](std::size_t index) -> std::optional<std::uint32_t> {
            if (index >= groups.size() || !groups[index]) return std::nullopt;
            return number_from_word(groups[index]->text);
        };
        const auto number = group(1);
        const auto second = two_numbers ? group(2) : std::nullopt;
        if (number && (!two_numbers || second)) {
            found = NumberMatch{*number, second, groups[0]->start, groups[0]->end()};
        }
        return std::string();
    });
    return found;
}

// Order matters: the season is found and blanked first, then the disc, then the part. For "Show
// Season 1 Disc 2" the season mark covers bytes 5 to 13, the disc search then finds 2, and the
// text kept for the title is what stands before byte 5.
DiscNameParts parse_disc_folder_name(std::string_view name) {
    DiscNameParts parts;
    std::string text = replace_dots_underscores(name);

    // Season: the earliest of the four marks, the earlier mark on a tie.
    std::optional<Candidate> season;
    const auto consider = [&](std::optional<NumberMatch> match, SeasonMark mark) {
        // The strict comparison keeps the earlier call's match on equal starts, so the order of
        // the four calls below is part of the rule.
        if (match && (!season || match->start < season->match.start)) season = Candidate{*match, mark};
    };
    consider(match_number_in_name(season_disc_pattern(), text, true), SeasonMark::SeasonDisc);
    consider(match_number_in_name(*SEASON_SHORT_RE, text, false), SeasonMark::Short);
    consider(match_number_in_name(season_word_pattern(), text, false), SeasonMark::Word);
    consider(match_number_in_name(ordinal_season_pattern(), text, false), SeasonMark::Ordinal);
    // Without a season mark this is the end of the text, so the whole name, less its blanked
    // marks, stays available as a title.
    const std::size_t season_start = season ? season->match.start : text.size();
    if (season) {
        blank_out(text, season->match.start, season->match.end);
        parts.season = season->match.number;
        if (season->mark == SeasonMark::SeasonDisc) parts.disc = season->match.second_number;
    }

    // Disc: a lone "d2" with nothing else in the name is no disc mark.
    if (!season || season->mark != SeasonMark::SeasonDisc) {
        auto short_disc = match_number_in_name(*DISC_SHORT_RE, text, false);
        // The season mark is already blanked at this point, so a name holding just a season and
        // "d2" would look blank too; the test for a missing season keeps its disc.
        if (short_disc && !season && all_blank(std::string_view(text).substr(0, short_disc->start)) &&
            all_blank(std::string_view(text).substr(short_disc->end))) {
            short_disc.reset();
        }
        auto word_disc = match_number_in_name(disc_pattern(), text, false);
        std::optional<NumberMatch> disc = word_disc;
        // The mark further left wins; on equal starts the spelled-out disc word is kept.
        if (short_disc && (!word_disc || short_disc->start < word_disc->start)) disc = short_disc;
        if (disc) {
            blank_out(text, disc->start, disc->end);
            parts.disc = disc->number;
        }
    }

    // Part: only from the season mark on (the whole name without one).
    const std::size_t part_from = season ? season_start : 0;
    // A part mark before the season stays in the title text: "Show Part 2 Season 1" gives no part
    // and keeps "Show Part 2". Offsets found in the cut text need part_from added before they fit
    // the full text.
    if (auto part = match_number_in_name(part_pattern(), std::string_view(text).substr(part_from), false)) {
        blank_out(text, part_from + part->start, part_from + part->end);
        parts.part = part->number;
    }

    parts.text = COMPLETE_SUFFIX_RE->replace_first(std::string_view(text).substr(0, season_start), "");
    return parts;
}

// Splits at "/" only and drops empty and "." components, so "/tv/Show/./Season 1//t01.mkv" gives
// "Season 1", "Show", "tv".
std::vector<std::string> parent_folder_names(std::string_view path) {
    std::vector<std::string_view> components;
    std::size_t index = 0;
    while (index < path.size()) {
        const std::size_t slash = std::min(path.find('/', index), path.size());
        const std::string_view component = path.substr(index, slash - index);
        if (!component.empty() && component != ".") components.push_back(component);
        index = slash + 1;
    }
    std::vector<std::string> names;
    if (components.empty()) return names;
    components.pop_back();  // the file itself
    for (std::size_t level = 0; level < 4 && level < components.size(); ++level) {
        const std::string_view name = components[components.size() - 1 - level];
        // A ".." is left out of the result but still uses up one of the four levels.
        if (name != "..") names.push_back(utf8::to_valid_utf8(name));
    }
    return names;
}

std::string normalise_name_words(std::string_view text) {
    const std::string lower = support::to_unicode_lower(text);
    std::string words;
    bool in_word = false;
    for (const utf8::CodePoint c : utf8::code_points(lower)) {
        if (support::is_unicode_alphanumeric(c.value)) {
            // The blank is added only when a further word starts, so separators at either end
            // leave none behind.
            if (!in_word && !words.empty()) words += ' ';
            words.append(lower, c.offset, c.length);
            in_word = true;
        } else {
            in_word = false;
        }
    }
    return words;
}

// Worked example: "Show/Season 1/Disc 2/title_t03.mkv" has title number 3 and no season in its
// name. The folder "Season 1" at level 1 gives the season and "Disc 2" at level 0 the disc. The
// text before "Season 1" is empty, so the next folder up, "Show", supplies the title.
std::optional<DiscRipTitle> classify_disc_rip_title(std::string_view path) {
    // The name and its stem.
    const std::string name = utf8::to_valid_utf8(support::last_component(path));
    if (name.empty()) return std::nullopt;
    const std::string_view stem = support::path_stem(name);

    // The title number at the end.
    const auto number = TITLE_NUMBER_RE->captures(stem);
    if (!number) return std::nullopt;
    DiscRipTitle title;
    const std::string_view digits = (*number)[2]->text;
    title.title_index = parse_decimal(digits).value_or(0);
    const std::string word = support::to_ascii_lower((*number)[1]->text);
    // The long form is rebuilt from the number and loses leading zeros, the short form keeps the
    // digits as written: "title04" reads "title 4", "t04" stays "t04".
    title.title_label = word.size() > 4 && word.starts_with("title") ? "title " + std::to_string(title.title_index)
                                                                     : "t" + std::string(digits);

    // A name that states its episode is an ordinary episode file.
    const std::string_view prefix = stem.substr(0, (*number)[0]->start);
    if (SEASON_EPISODE_RE->is_match(replace_dots_underscores(prefix))) return std::nullopt;

    // What the name and the folders say.
    const DiscNameParts own = parse_disc_folder_name(prefix);
    const std::vector<std::string> folder_names = parent_folder_names(path);
    std::vector<DiscNameParts> folders;
    // Both lists share their indexes: the same level means the same folder in folder_names and
    // folders.
    for (const std::string& folder : folder_names) folders.push_back(parse_disc_folder_name(folder));

    // Extras, from the two nearest folders only.
    for (std::size_t level = 0; level < 2 && level < folder_names.size(); ++level) {
        if (is_listed(extras_folder_names, normalise_name_words(folder_names[level]))) {
            title.extras_folder = folder_names[level];
            break;
        }
    }

    // Season, disc, part and the show title candidates.
    const auto first_stated = [&](std::optional<std::uint32_t> DiscNameParts::*field, std::size_t last_level) {
        // The file name outranks the folders, and nearer folders outrank farther ones. last_level
        // is included in the search; the size check allows passing folders.size() to mean all of
        // them.
        if (own.*field) return own.*field;
        for (std::size_t level = 0; level <= last_level && level < folders.size(); ++level) {
            if (folders[level].*field) return folders[level].*field;
        }
        return std::optional<std::uint32_t>{};
    };
    // These are views into own and folders, so neither may change until the loop below is done.
    std::vector<std::string_view> candidates;
    if (own.season) {
        title.season = *own.season;
        title.disc = first_stated(&DiscNameParts::disc, folders.size());
        title.part = first_stated(&DiscNameParts::part, folders.size());
        candidates.push_back(own.text);
        for (const DiscNameParts& folder : folders) candidates.push_back(folder.text);
    } else {
        const auto season_folder =
            std::ranges::find_if(folders, [](const DiscNameParts& f) { return f.season.has_value(); });
        if (season_folder == folders.end()) return std::nullopt;
        const auto season_level = static_cast<std::size_t>(season_folder - folders.begin());
        title.season = *season_folder->season;
        // Folders above the season folder are not asked: in "Disc 3/Show Season 1/t01.mkv" the
        // disc stays unset.
        title.disc = first_stated(&DiscNameParts::disc, season_level);
        title.part = first_stated(&DiscNameParts::part, season_level);
        // Folders below the season folder are no title candidates, and the file name comes last,
        // as it did not state the season itself.
        for (std::size_t level = season_level; level < folders.size(); ++level)
            candidates.push_back(folders[level].text);
        candidates.push_back(own.text);
    }

    // The first candidate that names something other than a generic or
    // extras folder.
    for (std::string_view candidate : candidates) {
        CleanedTitle cleaned = clean_title_year_or_plain(candidate);
        const std::string words = normalise_name_words(cleaned.title);
        if (words.empty() || is_listed(generic_folder_names, words) || is_listed(extras_folder_names, words)) continue;
        title.show_title = std::move(cleaned.title);
        title.year = cleaned.year;
        return title;
    }
    // A season without a usable show title is not enough, which keeps show_title from ever being
    // empty in a result.
    return std::nullopt;
}

// Numbers are compared as numbers, so title 10 follows title 9, and part 1 disc 4 comes before
// part 2 disc 1. Show and season are not in the key, so titles of different seasons would be
// mixed.
bool disc_rip_title_order(const DiscRipTitle& a, std::string_view a_path, const DiscRipTitle& b,
                          std::string_view b_path) {
    const auto key = [](const DiscRipTitle& t) {
        return std::tuple(t.part.value_or(0), t.disc.value_or(0), t.title_index);
    };
    if (key(a) != key(b)) return key(a) < key(b);
    return a_path < b_path;
}

}  // namespace qb::naming
