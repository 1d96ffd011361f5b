#pragma once
// Text files written by other programs, in whatever encoding they were
// saved: a byte-order mark says it (UTF-8, UTF-16 little or big endian),
// well-formed UTF-8 is taken as it is, and anything else is a legacy
// single- or multi-byte encoding found by ICU's charset detection.

#include <string>
#include <string_view>

namespace qb::support {

// The name used for text read as BOM-less, well-formed UTF-8.
inline constexpr std::string_view plain_utf8_name = "UTF-8";

struct DecodedText {
    // The text as well-formed UTF-8, without its byte-order mark.
    std::string text{};
    // How the bytes were read: "UTF-8", "UTF-8 with BOM", "UTF-16LE with
    // BOM", "UTF-16BE with BOM", or the legacy encoding's name
    // ("windows-1252", "ISO-8859-2", "Shift_JIS", …).
    std::string encoding{};

    // Read as BOM-less UTF-8: the bytes were the text already.
    bool is_plain_utf8() const { return encoding == plain_utf8_name; }
};

// The bytes as UTF-8 text and the encoding they were read in. Never fails:
// a sequence the chosen encoding can't map reads as U+FFFD, and bytes no
// detector recognises are read as windows-1252, the encoding most
// subtitle files without a mark were saved in.
DecodedText decode_text(std::string_view bytes);

}  // namespace qb::support
