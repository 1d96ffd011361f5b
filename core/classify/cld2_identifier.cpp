// The language identifier backed by CLD2 (Compact Language Detector 2).

#include <algorithm>
#include <array>
#include <cstdio>  // CLD2's header uses FILE without including it

#include <cld2/public/compact_lang_det.h>

#include "core/classify/language_detection.h"
#include "core/support/text_language.h"

namespace qb::classify {

namespace {

struct Cld2Row {
    CLD2::Language language;
    std::string_view code;
};

// By CLD2's language value, not its code text: CLD2 writes Hebrew as "iw"
// and has separate values for the two Chinese scripts and the two written
// forms of Norwegian, which our codes do not tell apart.
constexpr std::array<Cld2Row, 41> cld2_languages{{
    {CLD2::ENGLISH, "eng"},    {CLD2::ARABIC, "ara"},     {CLD2::BENGALI, "ben"},     {CLD2::BULGARIAN, "bul"},
    {CLD2::CATALAN, "cat"},    {CLD2::CHINESE, "chi"},    {CLD2::CHINESE_T, "chi"},   {CLD2::CROATIAN, "hrv"},
    {CLD2::CZECH, "cze"},      {CLD2::DANISH, "dan"},     {CLD2::DUTCH, "dut"},       {CLD2::ESTONIAN, "est"},
    {CLD2::FINNISH, "fin"},    {CLD2::FRENCH, "fre"},     {CLD2::GERMAN, "ger"},      {CLD2::GREEK, "gre"},
    {CLD2::HEBREW, "heb"},     {CLD2::HINDI, "hin"},      {CLD2::HUNGARIAN, "hun"},   {CLD2::INDONESIAN, "ind"},
    {CLD2::ITALIAN, "ita"},    {CLD2::JAPANESE, "jpn"},   {CLD2::KOREAN, "kor"},      {CLD2::LATVIAN, "lav"},
    {CLD2::LITHUANIAN, "lit"}, {CLD2::NORWEGIAN, "nor"},  {CLD2::NORWEGIAN_N, "nor"}, {CLD2::PERSIAN, "per"},
    {CLD2::POLISH, "pol"},     {CLD2::PORTUGUESE, "por"}, {CLD2::ROMANIAN, "rum"},    {CLD2::RUSSIAN, "rus"},
    {CLD2::SERBIAN, "srp"},    {CLD2::SLOVAK, "slo"},     {CLD2::SLOVENIAN, "slv"},   {CLD2::SPANISH, "spa"},
    {CLD2::SWEDISH, "swe"},    {CLD2::THAI, "tha"},       {CLD2::TURKISH, "tur"},     {CLD2::UKRAINIAN, "ukr"},
    {CLD2::VIETNAMESE, "vie"},
}};

std::string_view code_of(CLD2::Language language) {
    for (const auto& row : cld2_languages) {
        if (row.language == language) return row.code;
    }
    return {};
}

class Cld2Identifier final : public LanguageIdentifier {
public:
    std::optional<media::SuggestedLanguage> identify(std::string_view text,
                                                     std::span<const std::string_view> allowed) const override {
        const support::TextLanguage found = support::identify_text_language(text);
        if (!found.reliable) return std::nullopt;
        for (const auto& guess : found.guesses) {
            const std::string_view code = code_of(static_cast<CLD2::Language>(guess.language));
            if (code.empty() || std::ranges::find(allowed, code) == allowed.end()) continue;
            return media::SuggestedLanguage{std::string(code), guess.percent / 100.0};
        }
        return std::nullopt;
    }
};

}  // namespace

const LanguageIdentifier& cld2_language_identifier() {
    static const Cld2Identifier identifier;
    return identifier;
}

}  // namespace qb::classify
