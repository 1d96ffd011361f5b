/*
 * Turns a loose language hint, or the part of a file name that may hold one, into a three-letter
 * code through a fixed table. language_from_filename cuts the name down to one part and passes it
 * to normalize_language_hint, which answers "und" when no row matches.
 */
#include "core/classify/language_hints.h"

#include <array>

#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"

namespace qb::classify {

namespace {

struct HintRow {
    std::string_view code;
    std::array<std::string_view, 4> hints;  // unused slots are empty
};

constexpr std::array<HintRow, 9> hint_rows{{
    {"eng", {"en", "eng", "english"}},
    {"fre", {"fr", "fre", "fra", "french"}},
    {"ger", {"de", "ger", "deu", "german"}},
    {"spa", {"es", "spa", "spanish"}},
    {"ita", {"it", "ita", "italian"}},
    {"dut", {"nl", "dut", "nld", "dutch"}},
    {"por", {"pt", "por", "portuguese"}},
    {"rus", {"ru", "rus", "russian"}},
    {"jpn", {"ja", "jpn", "japanese"}},
}};

}  // namespace

std::string normalize_language_hint(std::string_view hint) {
    const std::string key = support::to_unicode_lower(support::trim_unicode(hint));
    // Must come before the loop: an empty key would equal the unused fourth slot of the first row
    // and give "eng".
    if (key.empty()) return "und";
    for (const auto& row : hint_rows) {
        for (std::string_view known : row.hints) {
            if (known == key) return std::string(row.code);
        }
    }
    return "und";
}

std::string language_from_filename(std::string_view file_name) {
    // Only the last component of a path: a dot in a folder name is no hint.
    std::string_view stem = file_name;
    if (const auto slash = stem.rfind('/'); slash != std::string_view::npos) stem = stem.substr(slash + 1);
    if (const auto dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
    // "Movie.en" is cut to "en" here. A stem without a second dot is looked up whole, so
    // "French.srt" gives "fre".
    if (const auto dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(dot + 1);
    return normalize_language_hint(stem);
}

}  // namespace qb::classify
