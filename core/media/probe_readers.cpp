/*
 * Turns loosely typed tool output into plain numbers, texts and small records by stacking narrow
 * readers. Lookups hand on a pointer that may be null, and the readers taking such a pointer treat
 * null as one more unreadable value, so nested lookups need no checks in between. The text parsers
 * check the whole syntax by hand before std::from_chars converts. The duration and bit-rate
 * functions build on them, some trying several sources in order until one gives a usable value. No
 * state is kept between calls.
 */
#include "core/media/probe_readers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"

namespace qb::media {
namespace {

constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

// A double as whole milliseconds, saturating at the signed 64-bit range.
std::int64_t saturate_to_i64(double value) {
    // Converting NaN or an out-of-range double to an integer is undefined behaviour, so these
    // cases must be settled before the cast.
    if (std::isnan(value)) return 0;
    // The bound is 2^63, one above i64_max, because i64_max itself has no exact double. The lower
    // limit -2^63 is exact and fits, hence the strict comparison there.
    if (value >= 9223372036854775808.0) return i64_max;
    if (value < -9223372036854775808.0) return i64_min;
    return static_cast<std::int64_t>(value);
}

// Seconds to milliseconds, rounded half away from zero.
std::int64_t seconds_to_ms_rounded(double seconds) { return saturate_to_i64(std::round(seconds * 1000.0)); }

// What a well-formed decimal too large or too small for a double stands
// for: an infinity or a zero of its sign, told apart by the position of its
// first significant digit plus its exponent.
double out_of_range_value(std::string_view text) {
    // Relies on parse_decimal having checked the syntax: the text is not empty and an exponent
    // holds digits only after its sign.
    const bool negative = text[0] == '-';
    std::size_t exponent_at = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, exponent_at);
    std::size_t point = mantissa.find('.');
    long long magnitude = 0;
    bool found = false;
    for (std::size_t i = 0; i < mantissa.size() && !found; ++i) {
        char c = mantissa[i];
        if (c < '1' || c > '9') continue;
        bool in_fraction = point != std::string_view::npos && i > point;
        found = true;
        // Counts the integer digits from the first significant one, or minus the zeros between the
        // point and it: "100" gives 3, "0.5" gives 0, "0.001" gives -2.
        magnitude = in_fraction
                        ? -static_cast<long long>(i - point - 1)
                        : static_cast<long long>(point == std::string_view::npos ? mantissa.size() - i : point - i);
    }
    if (exponent_at != std::string_view::npos) {
        std::string_view exponent = text.substr(exponent_at + 1);
        bool minus = !exponent.empty() && exponent[0] == '-';
        if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.remove_prefix(1);
        long long e = 0;
        // Capping at each step keeps a very long exponent from overflowing while its direction
        // stays clear.
        for (char c : exponent) e = std::min(e * 10 + (c - '0'), 1'000'000'000LL);
        magnitude += minus ? -e : e;
    }
    // Only the sign of the magnitude matters, since the caller already knows the value doesn't
    // fit: "100e400" gives 403 and so infinity, "0.001e-400" gives -402 and so zero.
    double result = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -result : result;
}

}  // namespace

const json* json_member(const json* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

const json* json_member(const json& object, std::string_view key) { return json_member(&object, key); }

std::string json_text(const json* value) {
    if (value == nullptr || !value->is_string()) return {};
    return value->get<std::string>();
}

bool is_json_i64(const json* value) {
    if (value == nullptr) return false;
    // The unsigned test must come first: is_number_integer is also true for unsigned values, and
    // one above i64_max would wrap when read as signed.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>() <= static_cast<std::uint64_t>(i64_max);
    return value->is_number_integer();
}

std::int64_t json_integer(const json* value) { return is_json_i64(value) ? value->get<std::int64_t>() : 0; }

std::optional<std::int64_t> parse_signed_integer(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    // Checking each character here also turns away a second sign, as in "+-5", which from_chars
    // would otherwise accept once the "+" is dropped.
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes a leading "-" but not a "+".
    std::string_view number = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A well-formed number outside the 64-bit range ends here through the error code.
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

bool json_bool(const json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

bool json_disposition(const json* value) { return json_integer(value) != 0; }

std::optional<double> parse_decimal(std::string_view text) {
    std::size_t pos = 0;
    // Gives the end of the digit run starting at a position, or that same position when there is
    // none; callers compare the two to learn whether any digit was found.
    const auto digits_from = [&](std::size_t at) {
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        return end;
    };
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    std::size_t after_int = digits_from(pos);
    bool has_digits = after_int > pos;
    pos = after_int;
    if (pos < text.size() && text[pos] == '.') {
        std::size_t after_fraction = digits_from(pos + 1);
        // Digits on either side of the point are enough, so "5." and ".5" pass but a lone "." does
        // not.
        has_digits = has_digits || after_fraction > pos + 1;
        pos = after_fraction;
    }
    if (!has_digits) return std::nullopt;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        std::size_t exponent = pos + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        std::size_t after_exponent = digits_from(exponent);
        // An exponent mark needs digits after it: "1e" and "1e+" are no numbers.
        if (after_exponent == exponent) return std::nullopt;
        pos = after_exponent;
    }
    // The full match matters because from_chars alone would stop early at trailing text, and would
    // also accept words such as "inf" and "nan".
    if (pos != text.size()) return std::nullopt;

    std::string_view number = text[0] == '+' ? text.substr(1) : text;
    double value = 0.0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // On this error from_chars leaves value unchanged, so returning it would turn a huge number
    // into 0.
    if (error == std::errc::result_out_of_range) return out_of_range_value(text);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::string normalize_probed_language(std::string_view language) {
    if (language.empty()) return "und";
    std::string lower;
    bool ascii = true;
    // Plain ASCII, the usual case for language codes, takes the short path without ICU.
    for (char c : language) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        lower = support::to_ascii_lower(language);
    } else {
        icu::UnicodeString text =
            icu::UnicodeString::fromUTF8(icu::StringPiece(language.data(), static_cast<std::int32_t>(language.size())));
        // The root locale keeps the result independent of the system's language; Turkish rules,
        // for one, would lower "I" to a dotless letter.
        text.toLower(icu::Locale::getRoot());
        text.toUTF8String(lower);
    }

    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> bibliographic = {{
        {"fra", "fre"}, {"deu", "ger"}, {"msa", "may"}, {"zho", "chi"}, {"ces", "cze"}, {"nld", "dut"}, {"ell", "gre"},
        {"eus", "baq"}, {"kat", "geo"}, {"sqi", "alb"}, {"hye", "arm"}, {"mri", "mao"}, {"mkd", "mac"}, {"ron", "rum"},
        {"slk", "slo"}, {"bod", "tib"}, {"cym", "wel"}, {"fas", "per"}, {"isl", "ice"}, {"mya", "bur"},
    }};
    // Compares the lowered text as a whole, so "DEU" becomes "ger" while "de" is left as it is.
    for (const auto& [terminology, result] : bibliographic) {
        if (lower == terminology) return std::string(result);
    }
    return lower;
}

std::optional<std::uint64_t> json_u64(const json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_integer()) {
        // Unsigned values above the signed range are refused too, so a result always fits a signed
        // 64-bit integer.
        if (!is_json_i64(value)) return std::nullopt;
        std::int64_t number = value->get<std::int64_t>();
        if (number < 0) return std::nullopt;
        return static_cast<std::uint64_t>(number);
    }
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        // Trimming happens here because parse_signed_integer refuses blanks.
        std::optional<std::int64_t> number = parse_signed_integer(support::trim_unicode(text));
        if (!number || *number < 0) return std::nullopt;
        return static_cast<std::uint64_t>(*number);
    }
    return std::nullopt;
}

std::int64_t json_i64(const json* value) {
    if (value == nullptr) return 0;
    if (value->is_number_integer()) return json_integer(value);
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        return parse_signed_integer(support::trim_unicode(text)).value_or(0);
    }
    return 0;
}

std::int64_t parse_hms_duration(const json* value) {
    if (value == nullptr || !value->is_string()) return 0;
    std::string_view text = support::trim_unicode(value->get_ref<const std::string&>());
    std::size_t first = text.find(':');
    if (first == std::string_view::npos) return 0;
    std::size_t second = text.find(':', first + 1);
    // Exactly two colons are required: both "02:03" and "1:02:03:04" give 0.
    if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos) return 0;

    // The parts are not trimmed one by one, so a blank next to an inner colon makes the whole text
    // unreadable.
    std::optional<std::int64_t> hours = parse_signed_integer(text.substr(0, first));
    std::optional<std::int64_t> minutes = parse_signed_integer(text.substr(first + 1, second - first - 1));
    std::optional<double> seconds = parse_decimal(text.substr(second + 1));
    if (!hours || !minutes || !seconds) return 0;
    if (std::isnan(*seconds) || *seconds < 0.0) return 0;

    // Hours may be any 64-bit value, so the product needs 128 bits before it is clamped.
    // "01:02:03.5" gives 3,720,000 + 3,500 = 3,723,500.
    __int128 whole = (static_cast<__int128>(*hours) * 3600 + static_cast<__int128>(*minutes) * 60) * 1000;
    __int128 total = whole + seconds_to_ms_rounded(*seconds);
    if (total > i64_max) return i64_max;
    if (total < i64_min) return i64_min;
    return static_cast<std::int64_t>(total);
}

std::int64_t stream_duration_ms(const json& stream, const json* tags) {
    if (const json* duration = json_member(stream, "duration"); duration && duration->is_string()) {
        std::optional<double> seconds = parse_decimal(duration->get_ref<const std::string&>());
        // A zero, negative or unreadable duration falls through to the tags instead of ending the
        // search.
        if (seconds && *seconds > 0.0) return seconds_to_ms_rounded(*seconds);
    }
    // Negative hours or minutes can make the parsed length negative; the test for above 0 passes
    // over such a tag.
    if (std::int64_t d = parse_hms_duration(json_member(tags, "DURATION")); d > 0) return d;
    if (std::int64_t e = parse_hms_duration(json_member(tags, "DURATION-eng")); e > 0) return e;
    return 0;
}

std::int64_t format_duration_ms(const json& root) {
    const json* duration = json_member(json_member(root, "format"), "duration");
    if (duration == nullptr || !duration->is_string()) return 0;
    std::optional<double> seconds = parse_decimal(duration->get_ref<const std::string&>());
    if (!seconds) return 0;
    // Cuts where stream_duration_ms rounds: "1.9996" gives 1999 here but 2000 there. Negative
    // durations are kept.
    return saturate_to_i64(std::trunc(*seconds * 1000.0));
}

std::optional<DoviConfig> parse_dovi_config(const json& stream) {
    const json* side_data = json_member(stream, "side_data_list");
    if (side_data == nullptr || !side_data->is_array()) return std::nullopt;
    for (const json& entry : *side_data) {
        const json* type = json_member(entry, "side_data_type");
        if (type == nullptr || !type->is_string() ||
            type->get_ref<const std::string&>() != "DOVI configuration record") {
            continue;
        }
        const json* profile = json_member(entry, "dv_profile");
        // The first matching record decides: without a usable profile the search stops, even if
        // another record follows.
        if (!is_json_i64(profile)) return std::nullopt;
        // A missing compatibility id reads as 0, the same as a stored 0.
        return DoviConfig{
            .dv_profile = profile->get<std::int64_t>(),
            .dv_bl_signal_compatibility_id = json_integer(json_member(entry, "dv_bl_signal_compatibility_id")),
        };
    }
    return std::nullopt;
}

bool is_picture_codec(std::string_view codec) {
    return codec == "S_VOBSUB" || codec == "S_HDMV/PGS" || codec == "dvd_subtitle" || codec == "hdmv_pgs_subtitle";
}

std::int64_t kbps_from_bps(std::int64_t bits_per_second) {
    if (bits_per_second < 1) return 0;
    // Rounding by the remainder avoids adding 500 first, which could overflow near the top of the
    // range. 1499 gives 1 and 1500 gives 2.
    return bits_per_second / 1000 + (bits_per_second % 1000 >= 500 ? 1 : 0);
}

std::int64_t audio_kbps(const json& stream, const json* tags) {
    // Missing tags simply yield null sources, which json_i64 reads as 0.
    const std::array<const json*, 3> sources = {json_member(stream, "bit_rate"), json_member(tags, "BPS"),
                                                json_member(tags, "BPS-eng")};
    for (const json* source : sources) {
        if (std::int64_t kbps = kbps_from_bps(json_i64(source)); kbps >= 1) return kbps;
    }
    return 0;
}

std::int64_t measured_audio_kbps(const json* packets, std::int64_t index) {
    if (packets == nullptr || !packets->is_array()) return 0;
    std::optional<double> first;
    std::optional<double> last;
    double last_size = 0;
    double bytes = 0;
    for (const json& packet : *packets) {
        const json* stream = json_member(packet, "stream_index");
        if (!is_json_i64(stream) || stream->get<std::int64_t>() != index) continue;
        const std::optional<double> pts = parse_decimal(json_text(json_member(packet, "pts_time")));
        const std::int64_t size = json_i64(json_member(packet, "size"));
        // A packet without a readable time is left out entirely, its bytes included, so bytes and
        // time span cover the same packets.
        if (!pts || size < 0) continue;
        bytes += static_cast<double>(size);
        if (!first || *pts < *first) first = pts;
        // Packets need not arrive in time order. When two share the latest time, the one listed
        // later supplies last_size.
        if (!last || *pts >= *last) {
            last = pts;
            last_size = static_cast<double>(size);
        }
    }
    // first and last are set together, so testing one is enough. The minimum span also keeps the
    // division below away from zero.
    if (!first || *last - *first < 0.5) return 0;
    // The latest packet only marks the end of the span; its own playing time lies beyond it, so
    // its bytes are taken off. Three packets of 1000 bytes at 0, 0.5 and 1 second give 2000 × 8 /
    // 1 = 16000 bits per second, or 16 kbit/s.
    const double bits_per_second = (bytes - last_size) * 8.0 / (*last - *first);
    // Sizes past any real file's (a tool that lies) give no rate at all.
    if (!(bits_per_second < 1e15)) return 0;
    // The negated comparison also turned away NaN, which two infinite times would produce, so the
    // rounded rate fits 64 bits.
    return kbps_from_bps(static_cast<std::int64_t>(std::llround(bits_per_second)));
}

}  // namespace qb::media
