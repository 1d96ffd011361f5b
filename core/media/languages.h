#pragma once
// The languages the system knows by name: the list the page offers when a
// track's language is set, and where every other area looks a code up.

#include <array>
#include <optional>
#include <string_view>

#include "core/support/json_binding.h"

namespace qb::media {

struct LanguageOption {
    // ISO 639-2 bibliographic code, three lower-case letters.
    std::string_view code;
    // English name shown to the user.
    std::string_view name;
};

constexpr auto json_keys(std::type_identity<LanguageOption>) {
    using support::key;
    return support::json_record<LanguageOption>("LanguageOption", key("code", &LanguageOption::code),
                                                key("name", &LanguageOption::name));
}

// English and Undetermined first, then the rest by English name. The order
// is what the page shows.
inline constexpr std::array<LanguageOption, 42> language_options{{
    {"eng", "English"},    {"und", "Undetermined"}, {"ara", "Arabic"},    {"ben", "Bengali"},   {"bul", "Bulgarian"},
    {"cat", "Catalan"},    {"chi", "Chinese"},      {"hrv", "Croatian"},  {"cze", "Czech"},     {"dan", "Danish"},
    {"dut", "Dutch"},      {"est", "Estonian"},     {"fin", "Finnish"},   {"fre", "French"},    {"ger", "German"},
    {"gre", "Greek"},      {"heb", "Hebrew"},       {"hin", "Hindi"},     {"hun", "Hungarian"}, {"ice", "Icelandic"},
    {"ind", "Indonesian"}, {"ita", "Italian"},      {"jpn", "Japanese"},  {"kor", "Korean"},    {"lav", "Latvian"},
    {"lit", "Lithuanian"}, {"may", "Malay"},        {"nor", "Norwegian"}, {"per", "Persian"},   {"pol", "Polish"},
    {"por", "Portuguese"}, {"rum", "Romanian"},     {"rus", "Russian"},   {"srp", "Serbian"},   {"slo", "Slovak"},
    {"slv", "Slovenian"},  {"spa", "Spanish"},      {"swe", "Swedish"},   {"tha", "Thai"},      {"tur", "Turkish"},
    {"ukr", "Ukrainian"},  {"vie", "Vietnamese"},
}};

// The row whose code equals `code` exactly (case-sensitive, no trimming).
std::optional<LanguageOption> find_language(std::string_view code);

// True when a track's language label, trimmed, is empty or "und" in any
// case: it names no language.
bool language_label_is_missing(std::string_view label);

// The English name of `code`'s row; `code` itself when no row has it.
std::string_view language_display_name(std::string_view code);

// The IETF tag MKVToolNix writes beside a row's code when a track is given
// that language ("fre" gives "fr", "und" stays "und"); none for a code
// without a row.
std::optional<std::string_view> ietf_language_tag(std::string_view code);

}  // namespace qb::media
