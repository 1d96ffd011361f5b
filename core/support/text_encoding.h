#pragma once
// Text files written by other programs, in whatever encoding they were
// saved: a byte-order mark says it (UTF-8, UTF-16 or UTF-32, little or big
// endian), well-formed UTF-8 is taken as it is, and anything else is read
// in the legacy single- or multi-byte encoding, among those ICU's charset
// detection proposes, whose text reads most like words of a language.

#include <string>
#include <string_view>

namespace qb::support {

// The name used for text read as BOM-less, well-formed UTF-8.
inline constexpr std::string_view plain_utf8_name = "UTF-8";

struct DecodedText {
    // The text as well-formed UTF-8, without its byte-order mark.
    std::string text{};
    // How the bytes were read: "UTF-8", "UTF-8 with BOM", "UTF-16LE with
    // BOM", "UTF-16BE with BOM", "UTF-32LE with BOM", "UTF-32BE with BOM",
    // "UTF-8 with broken bytes replaced", or the legacy encoding's name
    // ("windows-1252", "ISO-8859-2", "Shift_JIS", …).
    std::string encoding{};

    // Read as BOM-less UTF-8: the bytes were the text already.
    bool is_plain_utf8() const { return encoding == plain_utf8_name; }
};

// The bytes as UTF-8 text and the encoding they were read in. Never fails:
// a sequence the chosen encoding can't map reads as U+FFFD, and bytes no
// detector recognises are read as windows-1252, the encoding most
// subtitle files without a mark were saved in.
//
// Of the encodings proposed for legacy bytes (with the other pages of
// their script read beside them: ISO and Windows pages, KOI8-R beside
// windows-1251, ISO-8859-15 beside Latin-1), the one chosen gives the
// fewest bytes without a character and the fewest letters out of place (a
// capital inside a small-letter word, a symbol between two letters: "Ã©",
// "c½ur"); then the one whose text the language identifier takes for a
// language, and in one script the one that matches that language best
// ("Đino, dođavola" in windows-1250, not "Ðino, doðavola" in
// windows-1252), unless ICU is much surer of another.
DecodedText decode_text(std::string_view bytes);

}  // namespace qb::support
