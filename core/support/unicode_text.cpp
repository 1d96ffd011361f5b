/*
 * Trims, cuts, splits and counts UTF-8 text by code point. Forward walks use utf8::code_points,
 * whose offsets always become the cut positions, while the cuts from the end step back over
 * continuation bytes. The trimming, cutting and splitting functions return views into the caller's
 * text, which must outlive them; only upper-casing and line-end conversion build new strings.
 */
#include "core/support/unicode_text.h"

#include <iterator>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/utf8/utf8.h"

namespace qb::support {

bool is_unicode_white_space(char32_t cp) {
    if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
    // Settles the rest of ASCII at once, the commonest case in Latin text; the first white space
    // above 0x20 is NEL, 0x85.
    if (cp < 0x85) return false;
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_unicode_alphanumeric(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    }
    const auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    // Numbers that aren't alphabetic still count, such as "½" (No) or an Arabic-Indic digit (Nd).
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_unicode_start(std::string_view text) {
    for (const utf8::CodePoint c : utf8::code_points(text)) {
        if (!is_unicode_white_space(c.value)) return text.substr(c.offset);
    }
    return {};
}

std::string_view trim_unicode_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Finds the last character from its end, at most four bytes back. For "a" and a no-break
        // space (61 C2 A0), `end` is 3 and `start` moves from 2 to 1; the sequence decoded there
        // ends at 3 and is white space, so `end` becomes 1.
        std::size_t start = end - 1;
        // Step back over continuation bytes to the start of the last character.
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const utf8::CodePoint c = utf8::decode_utf8(text, start);
        if (c.end() != end) {
            // A stray continuation byte: not white space.
            break;
        }
        if (!is_unicode_white_space(c.value)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

std::string_view first_bytes_at_character(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The text is longer than `max_bytes`, so text[end] exists. It is the first byte left out: if
    // it continues a character, that whole character must go. "aé" cut at 2 finds the second byte
    // of "é" there and gives "a".
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
    for (const utf8::CodePoint c : utf8::code_points(text)) {
        // The count is tested before it drops, so a count of 2 stops at the third code point,
        // whose offset is the length of the first two; a count of 0 gives an empty view.
        if (count-- == 0) return text.substr(0, c.offset);
    }
    return text;
}

std::string to_unicode_upper(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The result can be longer than the input, so it can't be written in place.
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (const utf8::CodePoint c : utf8::code_points(text)) {
        if (is_unicode_white_space(c.value)) {
            // In a run of white space, `start` already equals the next blank's offset, so no empty
            // piece is added.
            if (c.offset > start) pieces.push_back(text.substr(start, c.offset - start));
            start = c.end();
        }
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::string normalize_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out.push_back('\n');
            // Skips the LF of a pair, which the CR has already produced: "\r\r\n" becomes two LFs,
            // not three.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::size_t code_point_count(std::string_view text) {
    const utf8::CodePoints all = utf8::code_points(text);
    // Walks the whole text each time, so the cost grows with its length.
    return static_cast<std::size_t>(std::ranges::distance(all.begin(), all.end()));
}

}  // namespace qb::support
