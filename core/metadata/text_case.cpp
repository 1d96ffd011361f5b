/*
 * Lower-cases UTF-8 text through ICU's UTF-16 string, using the root locale so the result does not
 * depend on the user's language.
 */
#include "core/metadata/text_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qb::metadata {

std::string lower_case_text(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace qb::metadata
