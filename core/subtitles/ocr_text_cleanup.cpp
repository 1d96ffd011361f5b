/*
 * Raw text becomes cue lines in one pass: the bytes are made valid UTF-8, cut at line feeds,
 * trimmed and mended, and only what is left non-empty is kept. Bars are replaced before the
 * English repair, so "|l" is seen there as the word "Il" and stays, not as a lone l beside a mark.
 */
#include "core/subtitles/ocr_text_cleanup.h"

#include <array>

#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::subtitles {

std::string fix_ocr_capital_i(std::string_view word) {
    std::size_t core_start = std::string_view::npos;
    std::size_t core_end = 0;
    // Offsets count bytes, and core_end lies just past the last letter or digit. For "l'm, with
    // its opening quote, the core is bytes 1 to 4, l'm, and the quote and comma stay.
    for (const utf8::CodePoint c : utf8::code_points(word)) {
        if (support::is_unicode_alphanumeric(c.value)) {
            if (core_start == std::string_view::npos) core_start = c.offset;
            core_end = c.end();
        }
    }
    if (core_start == std::string_view::npos) return std::string(word);

    static constexpr std::array<std::string_view, 5> misread_pronouns = {"l", "l'm", "l'd", "l'll", "l've"};
    const auto core = word.substr(core_start, core_end - core_start);
    for (const auto pronoun : misread_pronouns) {
        if (core == pronoun) {
            std::string fixed{word};
            // Both letters are one byte in UTF-8, so the swap shifts nothing.
            fixed[core_start] = 'I';
            return fixed;
        }
    }
    return std::string(word);
}

std::vector<std::string> clean_ocr_text(std::string_view text, EnglishText english) {
    const std::string valid = utf8::is_valid_utf8(text) ? std::string(text) : utf8::to_valid_utf8(text);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop; empty text gives one empty
    // piece, dropped below.
    while (start <= valid.size()) {
        std::size_t end = valid.find('\n', start);
        if (end == std::string::npos) end = valid.size();
        std::string line{support::trim_unicode(std::string_view(valid).substr(start, end - start))};
        for (char& c : line) {
            if (c == '|') c = 'I';
        }
        if (english == EnglishText::Yes) {
            std::string fixed;
            std::size_t word_start = 0;
            // Two spaces in a row give an empty word, which comes back unchanged, so the spacing
            // survives.
            while (true) {
                const std::size_t space = line.find(' ', word_start);
                fixed += fix_ocr_capital_i(std::string_view(line).substr(
                    word_start, space == std::string::npos ? std::string::npos : space - word_start));
                if (space == std::string::npos) break;
                fixed.push_back(' ');
                word_start = space + 1;
            }
            line = std::move(fixed);
        }
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

}  // namespace qb::subtitles
