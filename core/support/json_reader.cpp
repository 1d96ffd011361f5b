/*
 * Parses JSON text with a single byte cursor that moves forward through a string view. Whole
 * values go through a recursive descent that returns nlohmann::json, while record readers step
 * through members by hand, with a stack of frames holding their open containers. Both routes share
 * the separator, key, string and number code, so errors and limits agree. A key handed out by hand
 * leaves a pending colon, which the next read, skip, begin or key call settles. Failures come back
 * as values with a position and don't rewind the cursor, so a caller should stop at the first one.
 */
#include "core/support/json_reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "core/support/json_describe.h"
#include "core/utf8/utf8.h"

namespace qb::support {

namespace {

using nlohmann::json;

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is no hex digit, which parse_hex4 turns into an "invalid escape"
// error.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Picks the sequence length from the size of the code point, then puts six bits in each
// continuation byte: 0x1F600 becomes F0 9F 98 80. It doesn't look for surrogates; parse_escape has
// to combine or refuse them before calling.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Rough decimal exponent of a number text (digits before the point after
// leading zeros, plus the written exponent): tells an underflow, which reads
// as zero, from an overflow, which is refused.
bool is_tiny(std::string_view number) {
    long long exponent = 0;
    std::size_t i = number.starts_with('-') ? 1 : 0;
    bool leading = true;
    long long integer_digits = 0;
    long long zeros_after_point = 0;
    bool in_fraction = false;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        const char c = number[i];
        if (c == '.') {
            in_fraction = true;
            continue;
        }
        // Leading zeros carry no magnitude before the point, but after it each one lowers the
        // exponent by one. The first other digit ends this phase, so later zeros count as ordinary
        // digits.
        if (leading && c == '0') {
            if (in_fraction) ++zeros_after_point;
            continue;
        }
        leading = false;
        if (!in_fraction) ++integer_digits;
    }
    if (i < number.size()) {
        long long written = 0;
        std::string_view rest = number.substr(i + 1);
        // from_chars accepts a minus sign but not a plus, so "e+5" would fail to parse with the
        // sign left in place.
        if (rest.starts_with('+')) rest.remove_prefix(1);
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), written);
        if (ec == std::errc::result_out_of_range) written = rest.starts_with('-') ? -100000 : 100000;
        (void)ptr;
        exponent = written;
    }
    if (leading) return true;  // no significant digit: zero
    const long long magnitude = integer_digits > 0 ? integer_digits + exponent : exponent - zeros_after_point;
    return magnitude < 0;
}

}  // namespace

std::string JsonError::text() const {
    if (position.line == 0) return message;
    return message + " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

// Keeps a view of the text, not a copy, so the caller's buffer must outlive the reader. Strings
// and keys are copied out as they are parsed and don't depend on it afterwards.
JsonTextReader::JsonTextReader(std::string_view text, JsonReadOptions options) : m_text(text), m_options(options) {}

JsonPosition JsonTextReader::position() const {
    JsonPosition result;
    const std::size_t end = std::min(m_index, m_text.size());
    const std::size_t last_newline = m_text.substr(0, end).rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    result.line = 1;
    for (std::size_t i = 0; i < line_start; ++i) {
        if (m_text[i] == '\n') ++result.line;
    }
    result.column = end - line_start;
    return result;
}

// Borrows position() through a throwaway reader set to the offset, so this reader's own cursor
// stays where it is.
JsonError JsonTextReader::error_at(std::size_t offset, std::string message) const {
    JsonTextReader at(m_text);
    at.m_index = offset;
    return JsonError{std::move(message), at.position()};
}

JsonError JsonTextReader::error_here(std::string message) const { return error_at(m_index, std::move(message)); }

// The position of the byte about to be read (capped at the end).
JsonError JsonTextReader::peek_error(std::string message) const {
    return error_at(std::min(m_text.size(), m_index + 1), std::move(message));
}

void JsonTextReader::skip_white_space() {
    while (m_index < m_text.size() && is_white_space(m_text[m_index])) ++m_index;
}

std::optional<char> JsonTextReader::peek() {
    skip_white_space();
    if (m_index >= m_text.size()) return std::nullopt;
    return m_text[m_index];
}

std::expected<void, JsonError> JsonTextReader::consume_pending_colon() {
    if (!m_colon_pending) return {};
    // Cleared before the colon is read, so the flag is down whether or not consume_colon succeeds.
    m_colon_pending = false;
    return consume_colon();
}

std::expected<void, JsonError> JsonTextReader::consume_colon() {
    auto next = peek();
    if (!next) return std::unexpected(peek_error("EOF while parsing an object"));
    if (*next != ':') return std::unexpected(peek_error("expected `:`"));
    ++m_index;
    return {};
}

// Lists and objects separate their members alike: a `,` between two, none
// before the first or after the last, the closing bracket at the end.
std::expected<bool, JsonError> JsonTextReader::next_member(char close, bool first) {
    const bool list = close == ']';
    auto next = peek();
    if (!next) return std::unexpected(peek_error(list ? "EOF while parsing a list" : "EOF while parsing an object"));
    if (*next == close) {
        ++m_index;
        return false;
    }
    if (!first) {
        if (*next != ',') return std::unexpected(peek_error(list ? "expected `,` or `]`" : "expected `,` or `}`"));
        ++m_index;
        next = peek();
    }
    if (!next) return std::unexpected(peek_error("EOF while parsing a value"));
    if (*next == close) return std::unexpected(peek_error("trailing comma"));
    return true;
}

std::expected<nlohmann::json, JsonError> JsonTextReader::read_value() {
    if (auto colon = consume_pending_colon(); !colon) return std::unexpected(colon.error());
    // Containers entered by hand count as depth, so max_depth covers them and the nesting inside
    // this value together.
    return parse_value(m_frames.size());
}

std::expected<void, JsonError> JsonTextReader::skip_value() {
    auto value = read_value();
    if (!value) return std::unexpected(value.error());
    return {};
}

std::expected<void, JsonError> JsonTextReader::enter() {
    // Checked before the bracket is consumed and the frame pushed. The condition is the one
    // parse_array and parse_object use, so stepping in by hand and parsing whole share one limit.
    if (m_frames.size() + 1 > m_options.max_depth) {
        return std::unexpected(peek_error("recursion limit exceeded"));
    }
    ++m_index;
    m_frames.push_back(Frame{});
    return {};
}

// A value of another type is parsed to its end first, so the message can describe it and the
// position is where it ended. If that value is malformed, or the text has run out, the syntax
// error wins over "invalid type".
std::expected<void, JsonError> JsonTextReader::begin(char open, std::string_view expected) {
    if (auto colon = consume_pending_colon(); !colon) return std::unexpected(colon.error());
    if (peek() == open) return enter();
    auto other = parse_value(m_frames.size());
    if (!other) return std::unexpected(other.error());
    return std::unexpected(error_here(invalid_type_message(*other, expected)));
}

std::expected<void, JsonError> JsonTextReader::begin_object(std::string_view expected) { return begin('{', expected); }

std::expected<void, JsonError> JsonTextReader::begin_array(std::string_view expected) { return begin('[', expected); }

// Must be paired with begin_object: a frame doesn't record which bracket opened it. Equal keys are
// handed out as they come, whatever duplicate_keys says, so a caller that minds repeats has to
// track them itself.
std::expected<std::optional<std::string>, JsonError> JsonTextReader::next_key() {
    // The caller didn't touch the previous member's value. It must be read past here, or
    // next_member would find the colon where it wants a comma.
    if (m_colon_pending) {
        if (auto skipped = skip_value(); !skipped) return std::unexpected(skipped.error());
    }
    if (m_frames.empty()) return std::unexpected(peek_error("expected value"));  // no object entered
    Frame& frame = m_frames.back();
    auto member = next_member('}', frame.first);
    if (!member) return std::unexpected(member.error());
    if (!*member) {
        // The frame goes as soon as the closing brace is consumed, so the next call continues in
        // the enclosing container. `frame` refers to the popped entry and must not be used after
        // this.
        m_frames.pop_back();
        return std::optional<std::string>{};
    }
    frame.first = false;
    auto key = parse_key();
    if (!key) return std::unexpected(key.error());
    m_colon_pending = true;
    return std::optional<std::string>{std::move(*key)};
}

// Must be paired with begin_array. Unlike next_key, this skips nothing: after a true result the
// caller has to read, skip or enter the element, or the next call meets that element where it
// expects a comma.
std::expected<bool, JsonError> JsonTextReader::next_element() {
    if (m_frames.empty()) return std::unexpected(peek_error("expected value"));  // no array entered
    Frame& frame = m_frames.back();
    auto member = next_member(']', frame.first);
    if (!member) return std::unexpected(member.error());
    if (!*member) {
        m_frames.pop_back();
        return false;
    }
    frame.first = false;
    return true;
}

std::expected<void, JsonError> JsonTextReader::finish() {
    if (peek()) return std::unexpected(peek_error("trailing characters"));
    return {};
}

// Chooses the parser by the first byte alone. `depth` is the number of containers already open
// around this value; scalars ignore it, and arrays and objects check it before they open.
std::expected<nlohmann::json, JsonError> JsonTextReader::parse_value(std::size_t depth) {
    auto next = peek();
    if (!next) return std::unexpected(peek_error("EOF while parsing a value"));
    switch (*next) {
    case 'n':
        ++m_index;
        if (auto ok = parse_ident("ull"); !ok) return std::unexpected(ok.error());
        return json(nullptr);
    case 't':
        ++m_index;
        if (auto ok = parse_ident("rue"); !ok) return std::unexpected(ok.error());
        return json(true);
    case 'f':
        ++m_index;
        if (auto ok = parse_ident("alse"); !ok) return std::unexpected(ok.error());
        return json(false);
    case '"': {
        ++m_index;
        auto text = parse_string();
        if (!text) return std::unexpected(text.error());
        return json(std::move(*text));
    }
    case '[': return parse_array(depth);
    case '{': return parse_object(depth);
    default:
        if (*next == '-' || is_digit(*next)) return parse_number();
        return std::unexpected(peek_error("expected value"));
    }
}

std::expected<nlohmann::json, JsonError> JsonTextReader::parse_array(std::size_t depth) {
    // This bounds the recursion and with it the stack use. With a limit of 128, the 128th nested
    // bracket arrives with depth 127 and passes; the next one has depth 128 and is refused.
    if (depth + 1 > m_options.max_depth) return std::unexpected(peek_error("recursion limit exceeded"));
    ++m_index;
    json array = json::array();
    for (bool first = true;; first = false) {
        auto member = next_member(']', first);
        if (!member) return std::unexpected(member.error());
        if (!*member) return array;
        auto element = parse_value(depth + 1);
        if (!element) return std::unexpected(element.error());
        array.get_ref<json::array_t&>().push_back(std::move(*element));
    }
}

std::expected<nlohmann::json, JsonError> JsonTextReader::parse_object(std::size_t depth) {
    if (depth + 1 > m_options.max_depth) return std::unexpected(peek_error("recursion limit exceeded"));
    ++m_index;
    json object = json::object();
    // Working on the underlying map gives direct access to contains and insert_or_assign. The
    // reference stays valid because `object` is not reassigned while members are added.
    auto& members = object.get_ref<json::object_t&>();
    for (bool first = true;; first = false) {
        auto member = next_member('}', first);
        if (!member) return std::unexpected(member.error());
        if (!*member) return object;
        auto key = parse_key();
        if (!key) return std::unexpected(key.error());
        // Tested before the colon and value are read, so the error position is the end of the
        // repeated key.
        if (m_options.duplicate_keys == DuplicateKeys::Refuse && members.contains(*key)) {
            return std::unexpected(error_here("duplicate field `" + *key + "`"));
        }
        if (auto colon = consume_colon(); !colon) return std::unexpected(colon.error());
        auto value = parse_value(depth + 1);
        if (!value) return std::unexpected(value.error());
        // Overwrites the value of an equal key, which is what makes the later one win under
        // KeepLast.
        members.insert_or_assign(std::move(*key), std::move(*value));
    }
}

// An object's key, at its opening quote.
std::expected<std::string, JsonError> JsonTextReader::parse_key() {
    // An empty result at the end of the text also differs from the quote, so running out of input
    // gives this same message.
    if (peek() != '"') return std::unexpected(peek_error("key must be a string"));
    ++m_index;
    return parse_string();
}

// Matches the rest of a literal whose first letter is already consumed. The wrong byte is consumed
// before the comparison, so `nulx` is reported at the x. What follows the literal is left to the
// caller's separator or end check.
std::expected<void, JsonError> JsonTextReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (m_index >= m_text.size()) return std::unexpected(error_here("EOF while parsing a value"));
        const char got = m_text[m_index++];
        if (got != expected) return std::unexpected(error_here("expected ident"));
    }
    return {};
}

// Checks the JSON grammar by hand first, then converts the accepted span. The from_chars calls
// therefore don't decide what is a valid number, just its value and whether it fits.
std::expected<nlohmann::json, JsonError> JsonTextReader::parse_number() {
    const std::size_t start = m_index;
    const std::size_t size = m_text.size();
    const bool negative = m_text[m_index] == '-';
    if (negative) ++m_index;
    if (m_index >= size) return std::unexpected(error_here("EOF while parsing a value"));
    const char first = m_text[m_index++];
    if (first == '0') {
        // A leading zero must stand alone: `0` and `0.5` pass, `01` doesn't.
        if (m_index < size && is_digit(m_text[m_index])) return std::unexpected(peek_error("invalid number"));
    } else if (is_digit(first)) {
        while (m_index < size && is_digit(m_text[m_index])) ++m_index;
    } else {
        return std::unexpected(error_here("invalid number"));
    }
    bool is_float = false;
    if (m_index < size && m_text[m_index] == '.') {
        ++m_index;
        if (m_index >= size) return std::unexpected(peek_error("EOF while parsing a value"));
        if (!is_digit(m_text[m_index])) return std::unexpected(peek_error("invalid number"));
        while (m_index < size && is_digit(m_text[m_index])) ++m_index;
        // Set by the notation, not the value, so `1.0` and `1e2` become doubles though they are
        // whole numbers.
        is_float = true;
    }
    if (m_index < size && (m_text[m_index] == 'e' || m_text[m_index] == 'E')) {
        ++m_index;
        if (m_index < size && (m_text[m_index] == '+' || m_text[m_index] == '-')) ++m_index;
        if (m_index >= size) return std::unexpected(error_here("EOF while parsing a value"));
        if (!is_digit(m_text[m_index++])) return std::unexpected(error_here("invalid number"));
        while (m_index < size && is_digit(m_text[m_index])) ++m_index;
        is_float = true;
    }
    const std::string_view number = m_text.substr(start, m_index - start);
    if (!is_float) {
        // Converted without the sign, so the full unsigned range is available and the negative
        // limit can be compared as a magnitude.
        const std::string_view digits = negative ? number.substr(1) : number;
        std::uint64_t magnitude = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        (void)ptr;
        if (ec == std::errc{}) {
            if (!negative) return json(magnitude);
            constexpr std::uint64_t limit = std::uint64_t{1} << 63;
            // 2^63 has no positive int64 counterpart, so casting and negating would overflow.
            // `-9223372036854775808` therefore returns the minimum directly, while
            // `-9223372036854775809` falls through to a double.
            if (magnitude == limit) return json(std::numeric_limits<std::int64_t>::min());
            if (magnitude != 0 && magnitude < limit) return json(-static_cast<std::int64_t>(magnitude));
        }
        // -0 and integers beyond both ranges are doubles.
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)ptr;
    // from_chars leaves `value` unchanged in this case, so an underflow needs its zero set by
    // hand. The sign is kept: `-1e-400` reads as -0.0.
    if (ec == std::errc::result_out_of_range) {
        if (!is_tiny(number)) return std::unexpected(error_here("number out of range"));
        value = negative ? -0.0 : 0.0;
    }
    return json(value);
}

// Starts just after the opening quote and consumes the closing one. Plain ASCII is copied in runs;
// the scan stops at a quote, a backslash, a control character or a byte from 0x80 up, since these
// need separate treatment.
std::expected<std::string, JsonError> JsonTextReader::parse_string() {
    std::string out;
    const std::size_t size = m_text.size();
    for (;;) {
        const std::size_t run_start = m_index;
        while (m_index < size) {
            const auto c = static_cast<unsigned char>(m_text[m_index]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++m_index;
        }
        out.append(m_text.substr(run_start, m_index - run_start));
        if (m_index >= size) return std::unexpected(error_here("EOF while parsing a string"));
        const auto c = static_cast<unsigned char>(m_text[m_index]);
        if (c == '"') {
            ++m_index;
            return out;
        }
        if (c == '\\') {
            ++m_index;
            if (auto ok = parse_escape(out); !ok) return std::unexpected(ok.error());
            continue;
        }
        if (c < 0x20) {
            ++m_index;
            return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        // A length of 0 marks a malformed sequence. Checking here means that raw bytes from 0x80
        // up reach the result only as whole sequences.
        const std::size_t length = utf8::utf8_sequence_length(m_text, m_index);
        if (length == 0) {
            ++m_index;
            return std::unexpected(error_here("invalid unicode code point"));
        }
        out.append(m_text.substr(m_index, length));
        m_index += length;
    }
}

std::expected<std::uint32_t, JsonError> JsonTextReader::parse_hex4() {
    // The cursor doesn't pass the end of the text, so this subtraction can't wrap. On a short
    // escape the cursor moves to the end, and the error is reported there.
    if (m_text.size() - m_index < 4) {
        m_index = m_text.size();
        return std::unexpected(error_here("EOF while parsing a string"));
    }
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
        const int digit = hex_digit(m_text[m_index++]);
        if (digit < 0) return std::unexpected(error_here("invalid escape"));
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::expected<void, JsonError> JsonTextReader::parse_escape(std::string& out) {
    if (m_index >= m_text.size()) return std::unexpected(error_here("EOF while parsing a string"));
    const char kind = m_text[m_index++];
    switch (kind) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return std::unexpected(error_here("invalid escape"));
    }
    auto unit = parse_hex4();
    if (!unit) return std::unexpected(unit.error());
    std::uint32_t code_point = *unit;
    // A low surrogate can't begin a pair, so it is refused here before append_utf8 could encode
    // it.
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
        return std::unexpected(error_here("lone leading surrogate in hex escape"));
    }
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
        if (m_index + 1 >= m_text.size() || m_text[m_index] != '\\' || m_text[m_index + 1] != 'u') {
            // Steps over the byte that should have begun the second escape, so the error points at
            // it; at the end of the text there is nothing to step over.
            if (m_index < m_text.size()) ++m_index;
            return std::unexpected(error_here("unexpected end of hex escape"));
        }
        m_index += 2;
        auto low = parse_hex4();
        if (!low) return std::unexpected(low.error());
        if (*low < 0xDC00 || *low > 0xDFFF) {
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, code_point);
    return {};
}

std::expected<nlohmann::json, JsonError> parse_json(std::string_view text, JsonReadOptions options) {
    JsonTextReader reader(text, options);
    auto value = reader.read_value();
    if (!value) return value;
    // read_value stops right after the value, so without this check `1 2` would be accepted as 1.
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return value;
}

// Gives an integer built in code the same stored type that parse_number gives it: 5 is unsigned,
// -5 signed. Code that tests the stored type then treats both alike.
nlohmann::json json_integer(std::int64_t value) {
    if (value >= 0) return nlohmann::json(static_cast<std::uint64_t>(value));
    return nlohmann::json(value);
}

nlohmann::json json_float(double value) {
    // JSON has no literal for NaN or the infinities.
    if (!std::isfinite(value)) return nlohmann::json(nullptr);
    return nlohmann::json(value);
}

}  // namespace qb::support
