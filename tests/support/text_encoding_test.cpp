// Text of other programs' files read in the encoding it was saved in.

#include "core/support/text_encoding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf8/utf8.h"

namespace qb::support {
namespace {

// Each row gives raw bytes and the UTF-8 text and encoding name expected for them. The mark picks
// the encoding and is dropped from the text; a damaged character becomes U+FFFD (EF BF BD) without
// changing the reported encoding.
TEST(DecodeText, byte_order_marks_and_utf8_are_read_as_they_say) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        std::string encoding;
    };
    // Rows with zero bytes pass an explicit length, since a string built from a bare literal ends
    // at its first zero. Some literals are split because a hex escape takes every hex digit after
    // it: "\xBFA" would be one escape, not BF and then A. In the surrogate pair row, 3D D8 00 DE
    // read low byte first is D83D DE00, so 0x10000 + (0x3D << 10) + 0x200 = U+1F600, or F0 9F 98
    // 80 in UTF-8. The last row holds 0x110000, D800 and two leftover bytes, hence three
    // replacement characters.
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
        // A UTF-32LE mark begins with the UTF-16LE one.
        {"UTF-32LE", std::string("\xFF\xFE\0\0O\0\0\0\xF9\0\0\0\x00\xF6\x01\0", 16), "O\xC3\xB9\xF0\x9F\x98\x80",
         "UTF-32LE with BOM"},
        {"UTF-32BE", std::string("\0\0\xFE\xFF\0\0\0O\0\0\0\xF9", 12), "O\xC3\xB9", "UTF-32BE with BOM"},
        {"UTF-32LE past U+10FFFF, a surrogate, cut off", std::string("\xFF\xFE\0\0\0\0\x11\0\x00\xD8\0\0A\0", 14),
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "UTF-32LE with BOM"},
    };
    for (const Case& c : cases) {
        const DecodedText decoded = decode_text(c.bytes);
        EXPECT_EQ(decoded.text, c.text) << c.name;
        EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
        // Text that began with a UTF-8 mark is not plain, although its bytes after the mark are
        // UTF-8.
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
    // The expected texts are UTF-8 literals, so a row passes only if the right letters come out,
    // not merely some valid text.
    const std::string french = "Où vas-tu, Hélène ? « À la fenêtre », près du château. Ça m'étonne qu'il soit déjà là.";
    // Many rows turn on bytes that are valid in several code pages. In the English row, 0x92 is a
    // closing quote in windows-1252, but Big5 can take it as a lead byte with 't' (0x74) or 'r'
    // (0x72) as its second byte, which would swallow the letter. In the Chinese row, D0 and BB are
    // each a half-width katakana in Shift_JIS, while GB18030 reads the pair as one character. In
    // the broken UTF-8 row, E9 needs two continuation bytes but a space follows, so E9 alone
    // becomes U+FFFD and the space stays.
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
        // ICU ranks windows-1252 first here; its reading, "Ðino,
        // doðavola", matches Croatian less well.
        {"Croatian in windows-1250",
         "\xD0ino, do\xF0"
         "avola, gdje si bio cijelu no\xE6? \xC8"
         "ekali smo te kod ku\xE6"
         "e do jutra. \x8A"
         "ef je rekao da \xE6"
         "e\x9A do\xE6i u \x9A"
         "est sati.",
         "Đino, dođavola, gdje si bio cijelu noć? Čekali smo te kod kuće do jutra. Šef je rekao da ćeš doći u šest "
         "sati.",
         "windows-1250"},
        {"Serbian in windows-1251, which ICU ranks below Hebrew",
         "\xC3\xE4\xE5 \xF1\xE8 \xE1\xE8\xEE \xF1\xE8\xED\xEE\x9E? \xD7\xE5\xEA\xE0\xEB\xE8 \xF1\xEC\xEE \xF2\xE5 "
         "\xF6\xE5\xEB\xF3 \xED\xEE\x9E. \x80\xEE\xF0\x90\xE5 \xBC\xE5 \xF0\xE5\xEA\xE0\xEE \xE4\xE0 \x9E\xE5\xF8 "
         "\xE4\xEE\x9E\xE8 \xF3 \xF8\xE5\xF1\xF2.",
         "Где си био синоћ? Чекали смо те целу ноћ. Ђорђе је рекао да ћеш доћи у шест.", "windows-1251"},
        {"UTF-8 with one broken byte",
         "O\xC3\xB9 vas-tu, H\xC3\xA9l\xC3\xA8ne ? \xC3\x80 la fen\xC3\xAAtre, pr\xC3\xA8s du ch\xC3\xA2teau. \xE9 "
         "\xC3\x87"
         "a m'\xC3\xA9tonne qu'il soit d\xC3\xA9j\xC3\xA0 l\xC3\xA0.",
         "Où vas-tu, Hélène ? À la fenêtre, près du château. \uFFFD Ça m'étonne qu'il soit déjà là.",
         "UTF-8 with broken bytes replaced"},
        // Too little for ICU alone.
        {"A line of Arabic, which ICU proposes no Arabic page for", "\xD4\xDF\xD1\xC7 \xCC\xD2\xED\xE1\xC7.",
         "شكرا جزيلا.", "windows-1256"},
        {"A line of Chinese, which Shift_JIS reads as half-width katakana", "\xD0\xBB\xD0\xBB\xC4\xE3\xA1\xA3",
         "谢谢你。", "GB18030"},
        {"A line of Korean, which GB18030 reads as Chinese",
         "\xBE\xEE\xC1\xAC\xB9\xE3\xBF\xA1 \xBE\xEE\xB5\xF0 \xC0\xD6\xBE\xFA\xBE\xEE?", "어젯밤에 어디 있었어?",
         "EUC-KR"},
        {"A line of Ukrainian, for which ICU proposes nothing",
         "\xC4\xE5 \xF2\xE8 \xE1\xF3\xEB\xE0 \xE2\xF7\xEE\xF0\xE0 \xE2\xE2\xE5\xF7\xE5\xF0\xB3?",
         "Де ти була вчора ввечері?", "windows-1251"},
        {"A line of English whose quotes Big5 takes with the next letter",
         "I don\x92t know what you\x92re talking about.", "I don’t know what you’re talking about.", "windows-1252"},
        {"Russian in windows-1251",
         "\xC3\xE4\xE5 \xF2\xFB \xE1\xFB\xEB\xE0 \xE2\xF7\xE5\xF0\xE0 \xE2\xE5\xF7\xE5\xF0\xEE\xEC? \xDF "
         "\xE6\xE4\xE0\xEB\xE0 \xF2\xE5\xE1\xFF \xE4\xEE\xEC\xE0.",
         "Где ты была вчера вечером? Я ждала тебя дома.", "windows-1251"},
    };
    for (const Case& c : cases) {
        const DecodedText decoded = decode_text(c.bytes);
        EXPECT_EQ(decoded.text, c.text) << c.name;
        // The name needs its own check because the text cannot settle it: the French row reads the
        // same in ISO-8859-1 and windows-1252.
        EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
    }
}

// Whatever the detector makes of noise, callers must get valid UTF-8 and a name for the encoding.
// The test fixes neither the encoding nor the text, so a change in the detector's ranking does not
// break it.
TEST(DecodeText, bytes_of_no_text_still_give_well_formed_utf8) {
    std::string bytes;
    // A repeatable byte mix: 7919 is 239 modulo 256, so the values run 13, 252, 235 and so on. As
    // 239 is odd, each block of 256 bytes holds every byte value once, and 4096 bytes make 16 such
    // blocks.
    for (int k = 0; k < 4096; ++k) bytes.push_back(static_cast<char>((k * 7919 + 13) & 0xFF));
    const DecodedText decoded = decode_text(bytes);
    EXPECT_TRUE(utf8::is_valid_utf8(decoded.text));
    EXPECT_FALSE(decoded.text.empty());
    EXPECT_FALSE(decoded.encoding.empty());
}

}  // namespace
}  // namespace qb::support
