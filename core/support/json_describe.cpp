#include "core/support/json_describe.h"

#include <charconv>
#include <cstdint>

#include <unicode/uchar.h>

#include "core/support/json_writer.h"
#include "core/support/utf8.h"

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

std::uint32_t decode(std::string_view bytes, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k]));
    };
    switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = utf8_sequence_length(text, i);
        const std::uint32_t code_point = decode(text, i, length);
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
                auto [end, ec] = std::to_chars(hex, hex + sizeof hex, code_point, 16);
                (void)ec;
                out += "\\u{";
                out.append(hex, end);
                out += '}';
            } else {
                out.append(text.substr(i, length));
            }
        }
        i += length;
    }
    out += '"';
}

}  // namespace

std::string quote_for_message(std::string_view text) {
    std::string out;
    if (is_valid_utf8(text)) {
        append_quoted(out, text);
    } else {
        append_quoted(out, to_valid_utf8(text));
    }
    return out;
}

std::string describe_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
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

std::string invalid_length_message(std::size_t length, std::string_view expected) {
    std::string message = "invalid length " + std::to_string(length) + ", expected ";
    message += expected;
    return message;
}

}  // namespace qb::support
