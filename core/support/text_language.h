#pragma once
// Which natural language a text reads as, by CLD2 (Compact Language
// Detector 2): its three likeliest languages with their shares and scores.
// The subtitle classifier reports the language from it; the reading of
// legacy text files uses it to tell which code page gives words of a
// language rather than strings of wrong letters.

#include <array>
#include <string_view>

namespace qb::support {

struct TextLanguage {
    struct Guess {
        // CLD2's Language value; unknown_text_language where there is none.
        int language = 0;
        // The share of the text in this language, 0 to 100.
        int percent = 0;
        // How well the text matches the language's model, per KiB of text:
        // comparable between readings of one text in one script, not
        // between scripts (a script of one language always scores alike).
        double score = 0;
    };
    // Most likely first.
    std::array<Guess, 3> guesses{};
    // CLD2 calls its first guess reliable.
    bool reliable = false;

    bool known() const;
};

// CLD2's value for "no language".
extern const int unknown_text_language;

// The languages of `text` (UTF-8; ill-formed sequences are mended first,
// and only the first 1 GiB is looked at). Never fails; stateless, so any
// thread may call it.
TextLanguage identify_text_language(std::string_view text);

// CLD2's code for a language value ("en", "hr", "zh-Hant", "un").
std::string_view text_language_code(int language);

}  // namespace qb::support
