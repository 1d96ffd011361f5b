/*
 * Reduces a cue to a set of plain words, so that two tracks can be compared despite differences in
 * case, punctuation and annotations. cue_word_set strips the annotations before it normalises each
 * piece, because normalising removes the brackets and colons that give them away.
 */
#include "core/classify/cue_words.h"

#include "core/classify/text_patterns.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::classify {

std::string normalize_cue_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const utf8::CodePoint c : utf8::code_points(text)) {
        if (support::is_unicode_alphanumeric(c.value)) support::append_lower(out, c.value);
    }
    return out;
}

std::string strip_cue_annotations(std::string_view text) {
    const std::string without_brackets = BRACKET_CUE_RE->replace_all(text, " ");
    const std::string without_parens = CAPITAL_PAREN_RE->replace_all(without_brackets, " ");
    std::string out;
    out.reserve(without_parens.size());
    std::string_view rest = without_parens;
    // Works line by line so that each line can lose a speaker label of its own. On the last line
    // no break is found, and substr then takes all that is left.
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
    for (std::string_view piece : support::split_unicode_white_space(stripped)) {
        std::string word = normalize_cue_text(piece);
        // At least two characters, counted as characters rather than bytes.
        if (!word.empty() && utf8::decode_utf8(word, 0).length < word.size()) words.insert(std::move(word));
    }
    return words;
}

}  // namespace qb::classify
