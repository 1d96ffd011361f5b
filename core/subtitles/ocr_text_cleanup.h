#pragma once
// Mending the text Tesseract reads from one subtitle picture before it
// becomes a cue: trimmed lines, no empty ones, and the two misreadings that
// subtitle fonts cause most: "|" for a capital I, and in English a small l
// for the pronoun I.

#include <string>
#include <string_view>
#include <vector>

namespace qb::subtitles {

enum class EnglishText { No, Yes };

// The cleaned lines of one picture's text, in order; possibly none. Every
// line is trimmed, every "|" becomes "I", and with EnglishText::Yes each
// space-separated word goes through fix_ocr_capital_i. Empty lines are
// dropped. The caller joins the lines with "\n".
std::vector<std::string> clean_ocr_text(std::string_view text, EnglishText english);

// The word with a misread pronoun repaired: when its core (first to last
// letter or digit) is exactly "l", "l'm", "l'd", "l'll" or "l've", that l
// becomes "I" and the characters around the core stay; any other word is
// returned unchanged.
std::string fix_ocr_capital_i(std::string_view word);

}  // namespace qb::subtitles
