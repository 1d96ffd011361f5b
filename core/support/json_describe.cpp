/*
 * Puts JSON values into words for error messages. The type and value messages go through
 * describe_value, which hands strings to quote_for_message; that mends the text if needed and then
 * walks it by code point, escaping what would end the quote early or not show. Lists and maps are
 * named by kind only, so their contents stay out of the message.
 */
#include "core/support/json_describe.h"

#include <charconv>
#include <cstdint>

#include <unicode/uchar.h>

#include "core/support/json_writer.h"
#include "core/utf8/utf8.h"

namespace qb::support {

namespace {

// Characters shown as \u{hex}: controls, format characters, separators
// other than the blank, private use, unassigned code points, and combining
// marks (which would otherwise attach themselves to the quote).
bool needs_code_point_escape(std::uint32_t code_point) {
    if (code_point >= 0x20 && code_point < 0x7F) return false;
    const auto c = static_cast<UChar32>(code_point);
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return true;
    default: return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    // The text is well-formed here (quote_for_message mends it first).
    for (const utf8::CodePoint c : utf8::code_points(text)) {
        const std::uint32_t code_point = c.value;
        switch (code_point) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0: out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
            if (needs_code_point_escape(code_point)) {
                char hex[16];
                // The largest code point, 10ffff, has six hex digits, so the buffer can't run out.
                auto [end, ec] = std::to_chars(hex, hex + sizeof hex, code_point, 16);
                (void)ec;
                out += "\\u{";
                out.append(hex, end);
                out += '}';
            } else {
                // Copies the character's own bytes from the text instead of encoding the code
                // point again.
                out.append(text.substr(c.offset, c.length));
            }
        }
    }
    out += '"';
}

}  // namespace

std::string quote_for_message(std::string_view text) {
    std::string out;
    // Valid text is quoted directly; only broken text pays for a mended copy.
    if (utf8::is_valid_utf8(text)) {
        append_quoted(out, text);
    } else {
        append_quoted(out, utf8::to_valid_utf8(text));
    }
    return out;
}

std::string describe_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Read as unsigned on its own, so values above the signed 64-bit maximum keep their digits.
    case Type::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float: return "floating point `" + format_json_double(value.get<double>()) + "`";
    case Type::string: return "string " + quote_for_message(value.get_ref<const std::string&>());
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: break;
    }
    return "null";
}

// For the number 5 and "a string" this gives: invalid type: integer `5`, expected a string.
std::string invalid_type_message(const nlohmann::json& value, std::string_view expected) {
    std::string message = "invalid type: " + describe_value(value) + ", expected ";
    message += expected;
    return message;
}

std::string invalid_value_message(const nlohmann::json& value, std::string_view expected) {
    std::string message = "invalid value: " + describe_value(value) + ", expected ";
    message += expected;
    return message;
}

// Takes the bare count, not the value: 3 and "a pair" give "invalid length 3, expected a pair".
std::string invalid_length_message(std::size_t length, std::string_view expected) {
    std::string message = "invalid length " + std::to_string(length) + ", expected ";
    message += expected;
    return message;
}

}  // namespace qb::support
