#include "core/support/text_encoding.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include "core/support/text_language.h"
#include "core/support/unicode_case.h"
#include "core/utf8/utf8.h"

namespace qb::support {

namespace {

enum class ByteOrder { Little, Big };

// UTF-16 code units in the given order; an unpaired surrogate and a final
// odd byte read as U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, ByteOrder order) {
    const auto unit_at = [&](std::size_t at) -> char16_t {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char16_t>(order == ByteOrder::Little ? first | (second << 8) : (first << 8) | second);
    };
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    for (; at + 1 < bytes.size(); at += 2) {
        const char16_t unit = unit_at(at);
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < bytes.size()) {
            const char16_t low = unit_at(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : static_cast<char32_t>(unit));
    }
    if (at < bytes.size()) append_utf8(out, U'\uFFFD');
    return out;
}

// UTF-32 code units in the given order; a surrogate, a value past U+10FFFF
// and a final piece of a unit read as U+FFFD.
std::string utf32_to_utf8(std::string_view bytes, ByteOrder order) {
    std::string out;
    out.reserve(bytes.size() / 2);
    std::size_t at = 0;
    for (; at + 3 < bytes.size(); at += 4) {
        char32_t unit = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto byte = static_cast<unsigned char>(bytes[at + (order == ByteOrder::Little ? 3 - k : k)]);
            unit = (unit << 8) | byte;
        }
        const bool valid = unit <= 0x10FFFF && !(unit >= 0xD800 && unit <= 0xDFFF);
        append_utf8(out, valid ? unit : U'\uFFFD');
    }
    if (at < bytes.size()) append_utf8(out, U'\uFFFD');
    return out;
}

struct DetectorCloser {
    void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};

// Enough of a file for ICU to tell its encoding; a subtitle's first megabyte
// holds thousands of lines.
constexpr std::size_t detection_bytes = 1u << 20;
// Enough of it to see which reading gives words of a language: a few
// thousand lines. The language model is asked about the first 64 KiB of
// each reading.
constexpr std::size_t judged_bytes = 256u << 10;
constexpr std::size_t language_bytes = 64u << 10;

// The name given to well-formed UTF-8 read with its broken sequences
// replaced.
constexpr std::string_view mended_utf8_name = "UTF-8 with broken bytes replaced";

// The first `limit` bytes, cut after their last line end when the bytes go
// on: no multi-byte character is cut in two there, as 0x0A is no trail byte
// in any of the legacy encodings.
std::string_view head_of(std::string_view bytes, std::size_t limit) {
    if (bytes.size() <= limit) return bytes;
    const std::string_view head = bytes.substr(0, limit);
    const std::size_t line_end = head.rfind('\n');
    return line_end == std::string_view::npos ? head : head.substr(0, line_end + 1);
}

// The bytes read in an encoding ICU knows; nothing when it has no converter
// of that name (or the bytes pass ICU's 2 GiB length).
std::optional<std::string> legacy_to_utf8(std::string_view bytes, const std::string& encoding) {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    const icu::UnicodeString text(bytes.data(), static_cast<std::int32_t>(bytes.size()), encoding.c_str());
    if (text.isBogus()) return std::nullopt;
    std::string out;
    text.toUTF8String(out);
    return out;
}

// One way of reading the bytes: an encoding ICU proposes (with its
// confidence) or one read beside it, and how its text looks.
struct Reading {
    // The name the text is said to be read in, and ICU's converter for it.
    std::string name;
    std::string converter;
    std::int32_t confidence = 0;

    std::size_t letters = 0;
    // Characters no text holds: U+FFFD for bytes the encoding has no
    // character for, and the C1 control codes an ISO page gives for the
    // bytes where a Windows page has its quotes and dashes.
    std::size_t unmapped = 0;
    // Letters out of place, as wrong code pages make of the right ones: a
    // capital straight after a small letter, a symbol against a letter
    // ("Ã©", "c½ur", "by³e¶"), two writing systems in one word ("don稚"), a
    // mark on no letter, half-width katakana.
    std::size_t misplaced = 0;
    // The writing system most of the letters are in (Han, Hiragana and
    // Katakana counted as one).
    UScriptCode script = USCRIPT_COMMON;
    TextLanguage language{};

    std::size_t faults() const { return unmapped + misplaced; }
    // The text reads as words of a language: the language model is sure of
    // it, and few letters are out of place.
    bool reads_as_language() const { return language.reliable && language.known() && faults() * 50 <= letters; }
};

bool is_c1_control(char32_t c) { return c >= 0x80 && c <= 0x9F; }

// Symbols that stand between two letters only when a wrong code page put
// them there: Latin-1's signs (but not its ordinal letters, the micro sign
// or Catalan's middle dot), the spacing accents of the ISO pages, the
// daggers, bullets and per-mille sign of the Windows pages, currency,
// letter-like, mathematical and box-drawing signs.
bool is_symbol_inside_words(char32_t c) {
    if (c >= 0xA1 && c <= 0xBF) return c != 0xAA && c != 0xB5 && c != 0xB7 && c != 0xBA && c != 0xAD;
    if (c == 0xD7 || c == 0xF7) return true;
    if (c >= 0x2C0 && c <= 0x2FF) return true;
    if (c >= 0x2020 && c <= 0x2030) return c != 0x2026 && c != 0x2027;
    if (c >= 0x20A0 && c <= 0x214F) return true;
    if (c >= 0x2190 && c <= 0x23FF) return true;
    if (c >= 0x2500 && c <= 0x25FF) return true;
    return false;
}

UScriptCode script_group(UScriptCode script) {
    if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_KATAKANA_OR_HIRAGANA) {
        return USCRIPT_HAN;
    }
    return script;
}

// A character of text that no wrong reading turns a letter into: a letter,
// or a mark on one (Hebrew points, Arabic vowels, accents).
bool is_letter_or_mark(UChar32 c) { return u_isalpha(c) || u_charType(c) == U_NON_SPACING_MARK; }

// A sign that stands beside a letter only when a wrong code page put it
// there: symbols, numbers in other forms (½, ³) and private-use characters
// (the end-user areas of the East Asian pages), outside ASCII.
bool is_stray_sign(UChar32 c) {
    if (c < 0x80) return false;
    switch (u_charType(c)) {
    case U_MATH_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
    case U_OTHER_NUMBER:
    case U_PRIVATE_USE_CHAR: return true;
    default: return false;
    }
}

// Readings whose language scores are compared: one script, or the East
// Asian ones, where a wrong reading of Korean bytes is Chinese and of
// Chinese ones Korean mixed with Chinese.
UScriptCode comparison_group(UScriptCode script) { return script == USCRIPT_HANGUL ? USCRIPT_HAN : script; }

void judge(Reading& reading, std::string_view text) {
    std::map<UScriptCode, std::size_t> scripts;
    UChar32 previous = 0;
    UScriptCode previous_script = USCRIPT_COMMON;
    bool letter_before_previous = false;
    for (const utf8::CodePoint point : utf8::code_points(text)) {
        const char32_t c = point.value;
        const auto uc = static_cast<UChar32>(c);
        const bool letter = u_isalpha(uc);
        const bool previous_letter = u_isalpha(previous);
        if (c == U'\uFFFD' || is_c1_control(c)) ++reading.unmapped;
        UScriptCode script = USCRIPT_COMMON;
        if (letter) {
            ++reading.letters;
            // Half-width katakana: Shift_JIS's reading of single high bytes,
            // in no subtitle of today.
            if (c >= 0xFF61 && c <= 0xFF9F) ++reading.misplaced;
            UErrorCode status = U_ZERO_ERROR;
            script = script_group(uscript_getScript(uc, &status));
            ++scripts[script];
            if (previous_letter && u_islower(previous) && u_isupper(uc) && (c >= 0x80 || previous >= 0x80)) {
                ++reading.misplaced;
            }
            if (letter_before_previous && is_symbol_inside_words(static_cast<char32_t>(previous))) ++reading.misplaced;
            // Two writing systems inside one word ("don稚 know").
            if (previous_letter && script != previous_script && script != USCRIPT_COMMON &&
                previous_script != USCRIPT_COMMON && script != USCRIPT_INHERITED &&
                previous_script != USCRIPT_INHERITED) {
                ++reading.misplaced;
            }
        }
        // A sign against a letter, and a mark on nothing.
        if (is_stray_sign(uc) && is_letter_or_mark(previous)) ++reading.misplaced;
        if (letter && is_stray_sign(previous)) ++reading.misplaced;
        if (u_charType(uc) == U_NON_SPACING_MARK && c >= 0x80 && !is_letter_or_mark(previous)) ++reading.misplaced;
        letter_before_previous = previous_letter;
        previous = uc;
        if (letter) previous_script = script;
    }
    std::size_t most = 0;
    for (const auto& [script, count] : scripts) {
        if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED || count <= most) continue;
        most = count;
        reading.script = script;
    }
    std::string_view head = text.substr(0, std::min(text.size(), language_bytes));
    // Cut before a character, not inside one.
    while (!head.empty() && head.size() < text.size() &&
           (static_cast<unsigned char>(text[head.size()]) & 0xC0) == 0x80) {
        head.remove_suffix(1);
    }
    reading.language = identify_text_language(head);
}

// Whether `other` reads the bytes better than `best`, in this order:
//  1. clearly fewer unmapped or misplaced characters;
//  2. words of a language beat strings of letters no language has, unless
//     ICU is much surer of `best` (the language model is unsure of a line
//     or two of Chinese, but sure a wrong reading of it is Korean);
//  3. in one writing system (or among Chinese, Japanese and Korean), a
//     clearly closer match to the language found (Croatian read in
//     windows-1250 rather than in windows-1252, whose "Ðino, doðavola" still
//     looks like a Slavic language, though ICU may prefer it two to one);
//     for East Asian text with the same proviso as 2;
//  4. otherwise ICU's order stands.
bool reads_better(const Reading& other, const Reading& best) {
    const std::size_t margin = std::max<std::size_t>(1, best.letters / 1000);
    if (other.faults() + margin <= best.faults()) return true;
    if (best.faults() + margin <= other.faults()) return false;
    const bool much_less_sure = other.confidence * 2 < best.confidence;
    if (other.reads_as_language() != best.reads_as_language()) return other.reads_as_language() && !much_less_sure;
    if (comparison_group(other.script) != comparison_group(best.script) || !other.language.known() ||
        !best.language.known()) {
        return false;
    }
    if (comparison_group(other.script) == USCRIPT_HAN && much_less_sure) return false;
    return other.language.guesses[0].score > best.language.guesses[0].score * 1.03;
}

// The code pages read beside one ICU proposes, with its confidence: the
// other pages of its script (Windows and ISO pages differ where a short text
// may have no letter, KOI8-R and windows-1251 share no letter), ISO-8859-15
// (the euro, œ, Š, Ž) beside Latin-1, and the Windows extension of EUC-KR.
std::vector<std::string_view> companions(std::string_view name, std::string_view sample) {
    static constexpr std::array<std::array<std::string_view, 3>, 7> families{{
        {"ISO-8859-2", "windows-1250", ""},
        {"windows-1251", "KOI8-R", "ISO-8859-5"},
        {"ISO-8859-7", "windows-1253", ""},
        {"ISO-8859-9", "windows-1254", ""},
        {"ISO-8859-8", "ISO-8859-8-I", "windows-1255"},
        {"ISO-8859-6", "windows-1256", ""},
        {"EUC-KR", "windows-949", ""},
    }};
    if (name == "ISO-8859-1" || name == "windows-1252") {
        static constexpr std::string_view differing = "\xA4\xA6\xA8\xB4\xB8\xBC\xBD\xBE";
        if (sample.find_first_of(differing) != std::string_view::npos) return {"ISO-8859-15"};
        return {};
    }
    for (const auto& family : families) {
        if (std::ranges::find(family, name) == family.end()) continue;
        std::vector<std::string_view> others;
        for (std::string_view page : family) {
            if (!page.empty() && page != name) others.push_back(page);
        }
        return others;
    }
    return {};
}

// Every way to read the sample ICU proposes, most likely first, with those
// read beside them and UTF-8 (whose broken bytes a mended reading
// replaces). The UTF-16 and UTF-32 guesses are left out: without a
// byte-order mark a subtitle file is never in them, and ICU offers them
// for any bytes.
std::vector<Reading> proposed_readings(std::string_view sample) {
    std::vector<Reading> readings;
    const auto add = [&readings](std::string name, std::string converter, std::int32_t confidence) {
        if (std::ranges::any_of(readings, [&](const Reading& r) { return r.name == name; })) return;
        readings.push_back({.name = std::move(name), .converter = std::move(converter), .confidence = confidence});
    };
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    if (U_SUCCESS(status)) {
        // Markup (<i>, <font color=...>) says nothing about the letters.
        ucsdet_enableInputFilter(detector.get(), true);
        ucsdet_setText(detector.get(), sample.data(), static_cast<std::int32_t>(sample.size()), &status);
        std::int32_t count = 0;
        const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
        for (std::int32_t k = 0; U_SUCCESS(status) && k < count; ++k) {
            UErrorCode match_status = U_ZERO_ERROR;
            const char* name = ucsdet_getName(matches[k], &match_status);
            const std::int32_t confidence = ucsdet_getConfidence(matches[k], &match_status);
            if (U_FAILURE(match_status) || name == nullptr) continue;
            const std::string_view text = name;
            if (text.starts_with("UTF-16") || text.starts_with("UTF-32")) continue;
            if (text == "UTF-8") {
                add(std::string(mended_utf8_name), "UTF-8", confidence);
                continue;
            }
            add(std::string(text), std::string(text), confidence);
            for (std::string_view page : companions(text, sample))
                add(std::string(page), std::string(page), confidence);
        }
    }
    add(std::string(mended_utf8_name), "UTF-8", 0);
    return readings;
}

std::optional<std::string> read_as(std::string_view bytes, const Reading& reading) {
    if (reading.converter == "UTF-8") return utf8::to_valid_utf8(bytes);
    return legacy_to_utf8(bytes, reading.converter);
}

// The code pages most subtitle files without a mark are in, read when ICU
// proposes none that reads as a language without a fault: a line or two
// can give it too little to go on.
constexpr std::array<std::string_view, 13> common_pages = {
    "windows-1252", "windows-1250", "windows-1251", "windows-1253", "windows-1254", "windows-1255", "windows-1256",
    "ISO-8859-2",   "KOI8-R",       "Shift_JIS",    "GB18030",      "Big5",         "EUC-KR"};

// The reading of the bytes that looks most like text of a language (see
// reads_better); windows-1252 when none can be read.
Reading legacy_reading(std::string_view bytes) {
    const std::string_view sample = head_of(bytes, detection_bytes);
    const std::string_view judged = head_of(sample, judged_bytes);
    std::optional<Reading> best;
    std::vector<std::string> tried;
    const auto consider = [&](Reading reading) {
        tried.push_back(reading.converter);
        const auto text = read_as(judged, reading);
        if (!text) return;
        judge(reading, *text);
        if (!best || reads_better(reading, *best)) best = std::move(reading);
    };
    for (Reading& reading : proposed_readings(sample)) consider(std::move(reading));
    if (!best || !best->reads_as_language() || best->faults() > 0) {
        for (std::string_view page : common_pages) {
            if (std::ranges::find(tried, page) != tried.end()) continue;
            consider(Reading{.name = std::string(page), .converter = std::string(page)});
        }
    }
    if (best) return *best;
    return Reading{.name = "windows-1252", .converter = "windows-1252"};
}

}  // namespace

DecodedText decode_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return {utf8::to_valid_utf8(bytes.substr(3)), "UTF-8 with BOM"};
    }
    // A UTF-32LE mark begins like the UTF-16LE one.
    if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
        return {utf32_to_utf8(bytes.substr(4), ByteOrder::Little), "UTF-32LE with BOM"};
    }
    if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        return {utf32_to_utf8(bytes.substr(4), ByteOrder::Big), "UTF-32BE with BOM"};
    }
    if (bytes.starts_with("\xFF\xFE")) return {utf16_to_utf8(bytes.substr(2), ByteOrder::Little), "UTF-16LE with BOM"};
    if (bytes.starts_with("\xFE\xFF")) return {utf16_to_utf8(bytes.substr(2), ByteOrder::Big), "UTF-16BE with BOM"};
    if (utf8::is_valid_utf8(bytes)) return {std::string(bytes), std::string(plain_utf8_name)};

    Reading reading = legacy_reading(bytes);
    if (auto text = read_as(bytes, reading)) return {utf8::to_valid_utf8(*text), std::move(reading.name)};
    // A name ICU detects but has no converter for.
    return {utf8::to_valid_utf8(legacy_to_utf8(bytes, "windows-1252").value_or(std::string())), "windows-1252"};
}

}  // namespace qb::support
