/*
 * Passes text to CLD2 as plain UTF-8 and copies its three guesses, in CLD2's order, into a
 * TextLanguage. The language numbers stay CLD2's own, so text_language_code can cast them straight
 * back.
 */
#include "core/support/text_language.h"

#include <climits>
#include <cstdio>  // CLD2's header uses FILE without including it
#include <string>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include "core/utf8/utf8.h"

namespace qb::support {

const int unknown_text_language = CLD2::UNKNOWN_LANGUAGE;

// Only the first guess counts here, and a known language may still be an unreliable one.
bool TextLanguage::known() const { return guesses[0].language != CLD2::UNKNOWN_LANGUAGE; }

TextLanguage identify_text_language(std::string_view text) {
    // CLD2 reads only well-formed UTF-8 and an int-sized length.
    const std::string_view head = text.substr(0, INT_MAX / 2);
    // Checked on the head, not the whole text: the cut above can split a character, which then
    // needs mending too.
    const std::string mended = utf8::is_valid_utf8(head) ? std::string() : utf8::to_valid_utf8(head);
    // Mending leaves at least a U+FFFD for broken bytes, so an empty `mended` means the head was
    // well-formed and is read without a copy.
    const std::string_view clean = mended.empty() ? head : std::string_view(mended);
    const CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language top3[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percent3[3] = {0, 0, 0};
    double scores3[3] = {0, 0, 0};
    int text_bytes = 0;
    bool reliable = false;
    int valid_prefix = 0;
    CLD2::ExtDetectLanguageSummaryCheckUTF8(clean.data(), static_cast<int>(clean.size()), true, &hints, 0, top3,
                                            percent3, scores3, nullptr, &text_bytes, &reliable, &valid_prefix);
    TextLanguage result{.reliable = reliable};
    for (int k = 0; k < 3; ++k) result.guesses[k] = {.language = top3[k], .percent = percent3[k], .score = scores3[k]};
    return result;
}

std::string_view text_language_code(int language) { return CLD2::LanguageCode(static_cast<CLD2::Language>(language)); }

}  // namespace qb::support
