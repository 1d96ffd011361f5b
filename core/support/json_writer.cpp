/*
 * Produces JSON text by appending to a string the caller owns, either call by call or from a whole
 * nlohmann tree, which is fed through the same calls. A stack with one flag per open container
 * decides on commas and indentation, and a second flag marks a key still waiting for its value.
 * The caller keeps the order right: a key before each value in an object, and an end call for each
 * begin. None of this is checked.
 */
#include "core/support/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/utf8/utf8.h"

namespace qb::support {

namespace {

template <typename Integer>
void append_integer(std::string& out, Integer number) {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the
    // conversion can't run out of room.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    (void)ec;
    out.append(digits, end);
}

// Copies unescaped stretches in one piece and flushes them when a byte needs escaping. Bytes from
// 0x80 up pass through as they are, so the text must already be valid UTF-8.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because with a signed char the bytes from 0x80 up would be negative and pass
        // for control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(text.substr(run_start));
    out += '"';
}

}  // namespace

// Takes the shortest digits that read back as the same double and places the point itself. The
// result has a fraction or an exponent, so the JSON reader makes it a double again. NaN and the
// infinities give text that is not JSON; JsonWriter::number filters them out first.
std::string format_json_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Shortest round-trip digits, as d.ddde±x.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e_at = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e_at);
    // atoi needs a terminated string, hence the copy. It also drops the padding, so `e-06` becomes
    // -6 and is written as `e-6`.
    const int exponent = std::atoi(std::string(scientific.substr(e_at + 1)).c_str());

    std::string out;
    if (mantissa.starts_with('-')) {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    // Plain notation is used from 1e-5 up to below 1e16. 1920 has digits "192" and exponent 3, so
    // four whole places give `1920.0`. 0.00015 has "15" and -4, so three zeros follow the point.
    // 1e16 is written as `1e+16`.
    if (exponent >= -5 && exponent <= 15) {
        if (exponent >= 0) {
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, whole);
                out += '.';
                out += digits.substr(whole);
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    append_integer(out, std::abs(exponent));
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    // Valid text is escaped directly; a repaired copy is built just for text that fails the check.
    if (utf8::is_valid_utf8(text)) {
        append_escaped(out, text);
    } else {
        append_escaped(out, utf8::to_valid_utf8(text));
    }
}

std::string json_quoted(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

JsonWriter::JsonWriter(std::string& out, JsonStyle style) : m_out(out), m_style(style) {}

// Separator and indentation before a value, or before a key in an object.
void JsonWriter::before_value() {
    // The comma and indentation were already written before the key, so its value follows
    // directly.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    // At the top level nothing separates values.
    if (m_first.empty()) return;
    if (!m_first.back()) m_out += ',';
    m_first.back() = false;
    if (m_style == JsonStyle::Pretty) {
        m_out += '\n';
        m_out.append(2 * m_first.size(), ' ');
    }
}

void JsonWriter::close(char bracket) {
    // Still true if nothing was written inside, which keeps an empty container as `{}` or `[]` in
    // Pretty style. The entry is popped before indenting, so the bracket lines up with the
    // parent's level. A container must be open.
    const bool empty = m_first.back();
    m_first.pop_back();
    if (m_style == JsonStyle::Pretty && !empty) {
        m_out += '\n';
        m_out.append(2 * m_first.size(), ' ');
    }
    m_out += bracket;
}

void JsonWriter::begin_object() {
    // Has to come before the push, since the separator belongs to the enclosing container.
    before_value();
    m_out += '{';
    m_first.push_back(true);
}

void JsonWriter::end_object() { close('}'); }

void JsonWriter::begin_array() {
    before_value();
    m_out += '[';
    m_first.push_back(true);
}

void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(m_out, name);
    m_out += m_style == JsonStyle::Pretty ? ": " : ":";
    m_after_key = true;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(m_out, text);
}

void JsonWriter::boolean(bool flag) {
    before_value();
    m_out += flag ? "true" : "false";
}

void JsonWriter::integer(std::int64_t number) {
    before_value();
    append_integer(m_out, number);
}

void JsonWriter::unsigned_integer(std::uint64_t number) {
    before_value();
    append_integer(m_out, number);
}

void JsonWriter::number(double value) {
    before_value();
    m_out += std::isfinite(value) ? format_json_double(value) : "null";
}

void JsonWriter::null() {
    before_value();
    m_out += "null";
}

// Walks either nlohmann flavour: json yields its keys sorted, ordered_json in insertion order. It
// recurses once per nesting level and sets no limit of its own.
template <typename Json>
void JsonWriter::tree(const Json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::object:
        begin_object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            key(it.key());
            tree(it.value());
        }
        end_object();
        return;
    case Type::array:
        begin_array();
        for (const auto& element : value) tree(element);
        end_array();
        return;
    case Type::string: string(value.template get_ref<const std::string&>()); return;
    case Type::boolean: boolean(value.template get<bool>()); return;
    case Type::number_integer: integer(value.template get<std::int64_t>()); return;
    case Type::number_unsigned: unsigned_integer(value.template get<std::uint64_t>()); return;
    case Type::number_float: number(value.template get<double>()); return;
    // Binary and discarded values have no JSON form and are written as null.
    case Type::null:
    case Type::binary:
    case Type::discarded: null(); return;
    }
}

void JsonWriter::value(const nlohmann::json& value) { tree(value); }
void JsonWriter::value(const nlohmann::ordered_json& value) { tree(value); }

void JsonWriter::string_member(std::string_view name, std::string_view text) {
    key(name);
    string(text);
}

void JsonWriter::bool_member(std::string_view name, bool flag) {
    key(name);
    boolean(flag);
}

void JsonWriter::i64_member(std::string_view name, std::int64_t number) {
    key(name);
    integer(number);
}

void JsonWriter::f64_member(std::string_view name, double value) {
    key(name);
    number(value);
}

void JsonWriter::null_member(std::string_view name) {
    key(name);
    null();
}

// The temporary writer appends straight into `out`, so there is nothing to flush before returning.
std::string to_json_text(const nlohmann::json& value, JsonStyle style) {
    std::string out;
    JsonWriter(out, style).value(value);
    return out;
}

std::string to_json_text(const nlohmann::ordered_json& value, JsonStyle style) {
    std::string out;
    JsonWriter(out, style).value(value);
    return out;
}

}  // namespace qb::support
