/*
 * Judges UTF-8 one sequence at a time. A private scanner classifies the lead byte, checks the
 * bytes that must follow, and answers with a length or with how much to skip; the validity check,
 * the decoder and the repair all act on that answer. It reads its first byte without a bounds
 * check, so each caller tests the offset first.
 */
#include "core/utf8/utf8.h"

#include <cstdint>

namespace qb::utf8 {

namespace {

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the
// number of bytes that form one maximal ill-formed subpart.
std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t& bad) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    bad = 1;
    if (lead < 0x80) return 1;
    std::size_t extra = 0;
    // Only the first continuation byte has a narrower range. E0 80 80 would be an overlong zero,
    // so E0 needs A0 or more; ED A0 80 would be the surrogate D800, so ED stops at 9F. F0 and F4
    // are bounded alike, at 10000 and 10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        if (i + k >= bytes.size()) {
            bad = k;
            return 0;
        }
        const unsigned char next = byte(i + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (next < lo || next > hi) {
            // The offending byte is not counted, because it may start a sequence itself: E2 82 41
            // gives 2, and the 41 is read afresh.
            bad = k;
            return 0;
        }
    }
    return extra + 1;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t offset) {
    std::size_t bad = 0;
    return offset < bytes.size() ? sequence_length(bytes, offset, bad) : 0;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t length = sequence_length(bytes, i, bad);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

CodePoint decode_utf8(std::string_view bytes, std::size_t offset) {
    const std::size_t length = utf8_sequence_length(bytes, offset);
    if (length == 0) return {U'\uFFFD', offset, 1};
    const auto byte = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[offset + k]));
    };
    // The lead byte keeps 7 bits alone, 5, 4 or 3 bits before 1, 2 or 3
    // continuation bytes of 6 bits each.
    char32_t value = length == 1 ? byte(0) : byte(0) & (0x7Fu >> length);
    // E2 82 AC: the lead leaves 2, then 0x82, then 0x20AC.
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(k) & 0x3F);
    return {value, offset, length};
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t length = sequence_length(bytes, i, bad);
        if (length == 0) {
            // Three bytes may replace one, so the text can outgrow the reserved size.
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace qb::utf8
