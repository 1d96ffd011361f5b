/*
 * Looks languages up by linear search in two small constant tables, one for names and one for IETF
 * tags. Codes are compared exactly, so "ENG" finds no row; only the test for a missing label trims
 * and ignores case.
 */
#include "core/media/languages.h"

#include <utility>

#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"

namespace qb::media {

std::optional<LanguageOption> find_language(std::string_view code) {
    for (const auto& option : language_options) {
        if (option.code == code) return option;
    }
    return std::nullopt;
}

bool language_label_is_missing(std::string_view label) {
    const std::string_view trimmed = support::trim_unicode(label);
    if (trimmed.empty()) return true;
    return support::equals_ascii_ignoring_case(trimmed, "und");
}

std::string_view language_display_name(std::string_view code) {
    const auto option = find_language(code);
    // Without a row the result views the caller's own text, so that text must outlive it.
    return option ? option->name : code;
}

std::optional<std::string_view> ietf_language_tag(std::string_view code) {
    // A language added to language_options needs a row here too. The size grows with that list,
    // and a row left out becomes a pair of empty texts, so the new code would give no tag. Mind
    // the near pairs: "slo" is Slovak ("sk"), "slv" Slovenian ("sl").
    static constexpr std::array<std::pair<std::string_view, std::string_view>, language_options.size()> tags{{
        {"eng", "en"}, {"und", "und"}, {"ara", "ar"}, {"ben", "bn"}, {"bul", "bg"}, {"cat", "ca"}, {"chi", "zh"},
        {"hrv", "hr"}, {"cze", "cs"},  {"dan", "da"}, {"dut", "nl"}, {"est", "et"}, {"fin", "fi"}, {"fre", "fr"},
        {"ger", "de"}, {"gre", "el"},  {"heb", "he"}, {"hin", "hi"}, {"hun", "hu"}, {"ice", "is"}, {"ind", "id"},
        {"ita", "it"}, {"jpn", "ja"},  {"kor", "ko"}, {"lav", "lv"}, {"lit", "lt"}, {"may", "ms"}, {"nor", "no"},
        {"per", "fa"}, {"pol", "pl"},  {"por", "pt"}, {"rum", "ro"}, {"rus", "ru"}, {"srp", "sr"}, {"slo", "sk"},
        {"slv", "sl"}, {"spa", "es"},  {"swe", "sv"}, {"tha", "th"}, {"tur", "tr"}, {"ukr", "uk"}, {"vie", "vi"},
    }};
    for (const auto& [own, tag] : tags) {
        if (own == code) return tag;
    }
    return std::nullopt;
}

}  // namespace qb::media
