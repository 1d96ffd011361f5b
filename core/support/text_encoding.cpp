#include "core/support/text_encoding.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/ucsdet.h>
#include <unicode/unistr.h>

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

struct DetectorCloser {
    void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};

struct Candidate {
    std::string name;
    std::int32_t confidence = 0;
};

// Enough of a file to tell its encoding; a subtitle's first megabyte holds
// thousands of lines.
constexpr std::size_t detection_bytes = 1u << 20;

// The legacy encodings ICU proposes for the sample, most likely first. The
// UTF-16 and UTF-32 guesses are left out: without a byte-order mark a
// subtitle file is never in them, and ICU offers them for any bytes.
std::vector<Candidate> legacy_candidates(std::string_view sample) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    if (U_FAILURE(status)) return {};
    // Markup (<i>, <font color=...>) says nothing about the letters.
    ucsdet_enableInputFilter(detector.get(), true);
    ucsdet_setText(detector.get(), sample.data(), static_cast<std::int32_t>(sample.size()), &status);
    std::int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
    std::vector<Candidate> candidates;
    for (std::int32_t k = 0; U_SUCCESS(status) && k < count; ++k) {
        UErrorCode match_status = U_ZERO_ERROR;
        const char* name = ucsdet_getName(matches[k], &match_status);
        const std::int32_t confidence = ucsdet_getConfidence(matches[k], &match_status);
        if (U_FAILURE(match_status) || name == nullptr) continue;
        const std::string_view text = name;
        if (text.starts_with("UTF-16") || text.starts_with("UTF-32") || text == "UTF-8") continue;
        candidates.push_back({std::string(text), confidence});
    }
    return candidates;
}

bool is_western(std::string_view name) { return name == "ISO-8859-1" || name == "windows-1252"; }

bool is_other_latin(std::string_view name) {
    static constexpr std::array<std::string_view, 4> names = {"ISO-8859-2", "ISO-8859-9", "windows-1250",
                                                              "windows-1254"};
    return std::ranges::find(names, name) != names.end();
}

// The bytes read in a legacy encoding ICU knows; nothing when it has no
// converter of that name (or the bytes pass ICU's 2 GiB length).
std::optional<std::string> legacy_to_utf8(std::string_view bytes, const std::string& encoding) {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    const icu::UnicodeString text(bytes.data(), static_cast<std::int32_t>(bytes.size()), encoding.c_str());
    if (text.isBogus()) return std::nullopt;
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The candidates in the order to try them. A short Western text scores
// nearly as well in the Central European and Turkish sets, whose letters
// differ exactly where French and German accents lie: within a small
// margin the Western reading goes first, as it is right for most subtitle
// files.
std::vector<Candidate> ordered_candidates(std::vector<Candidate> candidates) {
    if (candidates.empty() || !is_other_latin(candidates.front().name)) return candidates;
    const auto western = std::ranges::find_if(candidates, [](const Candidate& c) { return is_western(c.name); });
    constexpr std::int32_t margin = 10;
    if (western != candidates.end() && western->confidence + margin >= candidates.front().confidence) {
        std::rotate(candidates.begin(), western, western + 1);
    }
    return candidates;
}

// The first megabyte of the bytes, cut after its last line end when the
// bytes go on: no multi-byte character is cut in two there, as 0x0A is no
// trail byte in any of the legacy encodings.
std::string_view detection_sample(std::string_view bytes) {
    if (bytes.size() <= detection_bytes) return bytes;
    const std::string_view sample = bytes.substr(0, detection_bytes);
    const std::size_t line_end = sample.rfind('\n');
    return line_end == std::string_view::npos ? sample : sample.substr(0, line_end + 1);
}

// The likeliest encoding that maps every byte of the sample: a short text
// can score best in a code page with holes where its letters lie (Russian
// taken for Hebrew), and the holes show as U+FFFD. With none whole, the
// likeliest; with no candidate at all, windows-1252.
std::string legacy_encoding(std::string_view bytes) {
    const std::string_view sample = detection_sample(bytes);
    const auto candidates = ordered_candidates(legacy_candidates(sample));
    for (const Candidate& candidate : candidates) {
        const auto text = legacy_to_utf8(sample, candidate.name);
        if (text && text->find("\uFFFD") == std::string::npos) return candidate.name;
    }
    return candidates.empty() ? std::string("windows-1252") : candidates.front().name;
}

}  // namespace

DecodedText decode_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return {utf8::to_valid_utf8(bytes.substr(3)), "UTF-8 with BOM"};
    }
    if (bytes.starts_with("\xFF\xFE")) return {utf16_to_utf8(bytes.substr(2), ByteOrder::Little), "UTF-16LE with BOM"};
    if (bytes.starts_with("\xFE\xFF")) return {utf16_to_utf8(bytes.substr(2), ByteOrder::Big), "UTF-16BE with BOM"};
    if (utf8::is_valid_utf8(bytes)) return {std::string(bytes), std::string(plain_utf8_name)};

    std::string encoding = legacy_encoding(bytes);
    if (auto text = legacy_to_utf8(bytes, encoding)) return {utf8::to_valid_utf8(*text), std::move(encoding)};
    // A name ICU detects but has no converter for.
    return {utf8::to_valid_utf8(legacy_to_utf8(bytes, "windows-1252").value_or(std::string())), "windows-1252"};
}

}  // namespace qb::support
