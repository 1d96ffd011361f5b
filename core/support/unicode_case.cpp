/*
 * Classifies code points and changes letters to lower case. The single code point functions settle
 * ASCII by range checks and leave other characters to ICU's properties or root-locale mapping. The
 * ASCII-only functions work byte by byte and never call ICU.
 */
#include "core/support/unicode_case.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

namespace qb::support {

bool is_unicode_alphabetic(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_unicode_uppercase(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

bool is_unicode_lowercase(char32_t cp) {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE);
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Two bytes hold 5 + 6 bits: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Three bytes hold 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_lower(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(to_ascii_lower(static_cast<char>(cp)));
        return;
    }
    icu::UnicodeString one(static_cast<UChar32>(cp));
    // The root locale keeps the result the same on every machine; under Turkish rules "I" would
    // become a dotless "ı".
    one.toLower(icu::Locale::getRoot());
    one.toUTF8String(out);
}

std::string to_unicode_lower(std::string_view text) {
    // Lower-cased as a whole rather than by code point, so rules that look at neighbours apply: a
    // capital sigma at the end of a word becomes "ς", elsewhere "σ". Ill-formed bytes come out as
    // U+FFFD.
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string to_ascii_lower(std::string_view text) {
    std::string out{text};
    // Bytes of multi-byte UTF-8 characters lie outside A to Z, so changing single bytes can't
    // damage them.
    for (char& c : out) c = to_ascii_lower(c);
    return out;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
    // Texts of different lengths are unequal, and bytes outside ASCII must match exactly: "É" and
    // "é" differ.
    return std::ranges::equal(a, b, [](char x, char y) { return to_ascii_lower(x) == to_ascii_lower(y); });
}

}  // namespace qb::support
