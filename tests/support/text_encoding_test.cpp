// Text of other programs' files read in the encoding it was saved in.

#include "core/support/text_encoding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf8/utf8.h"

namespace qb::support {
namespace {

TEST(DecodeText, byte_order_marks_and_utf8_are_read_as_they_say) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        std::string encoding;
    };
    const Case cases[] = {
        {"empty", "", "", "UTF-8"},
        {"ASCII", "Hi\n", "Hi\n", "UTF-8"},
        {"UTF-8", "O\xC3\xB9", "O\xC3\xB9", "UTF-8"},
        {"UTF-8 mark", "\xEF\xBB\xBFO\xC3\xB9", "O\xC3\xB9", "UTF-8 with BOM"},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", "", "UTF-8 with BOM"},
        {"UTF-8 mark before broken bytes",
         "\xEF\xBB\xBF"
         "A\xFF",
         "A\xEF\xBF\xBD", "UTF-8 with BOM"},
        {"UTF-16LE", std::string("\xFF\xFEO\0\xF9\0", 6), "O\xC3\xB9", "UTF-16LE with BOM"},
        {"UTF-16BE", std::string("\xFE\xFF\0O\0\xF9", 6), "O\xC3\xB9", "UTF-16BE with BOM"},
        {"UTF-16LE surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80",
         "UTF-16LE with BOM"},
        {"UTF-16LE unpaired surrogates",
         std::string("\xFF\xFE\x3D\xD8"
                     "A\0\x00\xDE",
                     8),
         "\xEF\xBF\xBD"
         "A\xEF\xBF\xBD",
         "UTF-16LE with BOM"},
        {"UTF-16LE cut off in a unit",
         std::string("\xFF\xFE"
                     "A\0B",
                     5),
         "A\xEF\xBF\xBD", "UTF-16LE with BOM"},
        {"UTF-16LE cut off in a pair", std::string("\xFF\xFE\x3D\xD8", 4), "\xEF\xBF\xBD", "UTF-16LE with BOM"},
        {"UTF-16BE mark alone", "\xFE\xFF", "", "UTF-16BE with BOM"},
    };
    for (const Case& c : cases) {
        const DecodedText decoded = decode_text(c.bytes);
        EXPECT_EQ(decoded.text, c.text) << c.name;
        EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
        EXPECT_EQ(decoded.is_plain_utf8(), c.encoding == "UTF-8") << c.name;
    }
}

// Text in legacy code pages, as iconv or python3 writes it (the bytes
// below are those of `.encode(codec)`), found by the detector.
TEST(DecodeText, legacy_code_pages_are_detected_and_read_with_the_right_letters) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        std::string encoding;
    };
    const std::string french = "Où vas-tu, Hélène ? « À la fenêtre », près du château. Ça m'étonne qu'il soit déjà là.";
    const Case cases[] = {
        // No byte of 0x80 to 0x9F: Latin-1 and windows-1252 read alike.
        {"French in Latin-1",
         "O\xF9 vas-tu, H\xE9l\xE8ne ? \xAB \xC0 la fen\xEAtre \xBB, pr\xE8s du ch\xE2teau. \xC7"
         "a m'\xE9tonne qu'il soit d\xE9j\xE0 l\xE0.",
         french, "ISO-8859-1"},
        {"German in windows-1252 with its quotes and dash",
         "\x84Gr\xFC\xDF"
         "e aus K\xF6ln\x93, sagte er \x96 und fuhr \xFC"
         "ber die Br\xFC"
         "cke nach M\xFCnchen.",
         "„Grüße aus Köln“, sagte er – und fuhr über die Brücke nach München.", "windows-1252"},
        {"Russian in windows-1251",
         "\xC3\xE4\xE5 \xF2\xFB \xE1\xFB\xEB\xE0 \xE2\xF7\xE5\xF0\xE0 \xE2\xE5\xF7\xE5\xF0\xEE\xEC? \xDF "
         "\xE6\xE4\xE0\xEB\xE0 \xF2\xE5\xE1\xFF \xE4\xEE\xEC\xE0.",
         "Где ты была вчера вечером? Я ждала тебя дома.", "windows-1251"},
    };
    for (const Case& c : cases) {
        const DecodedText decoded = decode_text(c.bytes);
        EXPECT_EQ(decoded.text, c.text) << c.name;
        EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
    }
}

TEST(DecodeText, bytes_of_no_text_still_give_well_formed_utf8) {
    std::string bytes;
    for (int k = 0; k < 4096; ++k) bytes.push_back(static_cast<char>((k * 7919 + 13) & 0xFF));
    const DecodedText decoded = decode_text(bytes);
    EXPECT_TRUE(utf8::is_valid_utf8(decoded.text));
    EXPECT_FALSE(decoded.text.empty());
    EXPECT_FALSE(decoded.encoding.empty());
}

}  // namespace
}  // namespace qb::support
