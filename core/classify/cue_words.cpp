#include "core/classify/cue_words.h"

#include "core/classify/text_patterns.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"

namespace qb::classify {

std::string normalize_cue_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += support::decode_utf8_at(text, i, cp);
        if (support::is_unicode_alphanumeric(cp)) support::append_lower(out, cp);
    }
    return out;
}

std::string strip_cue_annotations(std::string_view text) {
    const std::string without_brackets = BRACKET_CUE_RE->replace_all(text, " ");
    const std::string without_parens = CAPITAL_PAREN_RE->replace_all(without_brackets, " ");
    std::string out;
    out.reserve(without_parens.size());
    std::string_view rest = without_parens;
    while (true) {
        const auto line_end = rest.find('\n');
        out += SPEAKER_LABEL_RE->replace_first(rest.substr(0, line_end), " ");
        if (line_end == std::string_view::npos) break;
        out.push_back('\n');
        rest.remove_prefix(line_end + 1);
    }
    return out;
}

std::set<std::string> cue_word_set(std::string_view text) {
    const std::string stripped = strip_cue_annotations(text);
    std::set<std::string> words;
    const std::string_view all = stripped;
    std::size_t piece_start = 0;
    const auto take = [&](std::size_t end) {
        if (end > piece_start) {
            std::string word = normalize_cue_text(all.substr(piece_start, end - piece_start));
            // At least two characters, counted as characters rather than bytes.
            std::size_t characters = 0;
            for (std::size_t i = 0; i < word.size() && characters < 2;) {
                char32_t cp = 0;
                i += support::decode_utf8_at(word, i, cp);
                ++characters;
            }
            if (characters >= 2) words.insert(std::move(word));
        }
    };
    for (std::size_t i = 0; i < all.size();) {
        char32_t cp = 0;
        const std::size_t length = support::decode_utf8_at(all, i, cp);
        if (support::is_unicode_white_space(cp)) {
            take(i);
            piece_start = i + length;
        }
        i += length;
    }
    take(all.size());
    return words;
}

}  // namespace qb::classify
