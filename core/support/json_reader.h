#pragma once
// The one JSON text reader of the system. It produces nlohmann::json values
// but keeps our own number model and error texts:
//  - a number without fraction, exponent and minus sign is an unsigned
//    64-bit integer when it fits; a negative one without fraction and
//    exponent is a signed 64-bit integer when it fits (and is not zero);
//    everything else, -0 and integers beyond both ranges included, is a
//    double;
//  - syntax errors read like "expected `,` or `}` at line 3 column 7";
//  - objects keep the later of two equal keys, or refuse them on request;
//  - nesting is limited, since many of the files we read come from outside.
//
// Besides whole-text parsing there is a pull reader (`JsonTextReader`) for
// record readers that must report "missing field" or "duplicate field" with
// the position reached in the text, or that read a member's value and then
// need the position where it ended.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::support {

// 1-based line; column = bytes consumed on that line (so the column of the
// last byte read). Line 0 means "no position".
struct JsonPosition {
    std::size_t line = 0;
    std::size_t column = 0;
    bool operator==(const JsonPosition&) const = default;
};

struct JsonError {
    std::string message;
    JsonPosition position;  // line 0: the message stands alone

    // "message at line L column C", or the message alone without a position.
    std::string text() const;
    bool operator==(const JsonError&) const = default;
};

enum class DuplicateKeys { KeepLast, Refuse };

struct JsonReadOptions {
    // Refuse: a key met twice in one object fails with "duplicate field `k`".
    DuplicateKeys duplicate_keys = DuplicateKeys::KeepLast;
    // Deepest nesting of arrays and objects; one more fails with
    // "recursion limit exceeded".
    std::size_t max_depth = 128;
};

// Reads one JSON value from the whole text; only white space (blank, tab,
// line feed, carriage return) may surround it.
std::expected<nlohmann::json, JsonError> parse_json(std::string_view text, JsonReadOptions options = {});

// A pull reader over one JSON text. Record readers walk objects and arrays
// with it and read or skip member values as whole `nlohmann::json` values.
//
//   reader.begin_object("struct Foo");
//   for (;;) {
//       auto key = reader.next_key();       // error, or none at the closing brace
//       ...                                 // reader.read_value() for a field
//   }
//
// A key returned by `next_key` leaves its colon pending: `read_value`,
// `skip_value`, `begin_object` or `begin_array` consume it; a `next_key`
// call without any of these skips the member's value.
class JsonTextReader {
public:
    explicit JsonTextReader(std::string_view text, JsonReadOptions options = {});

    // The next byte after white space, without consuming it; none at the end.
    std::optional<char> peek();

    // Reads one whole value at the current place.
    std::expected<nlohmann::json, JsonError> read_value();
    // Reads one whole value and drops it (it must still be well-formed).
    std::expected<void, JsonError> skip_value();

    // Enters the object at the current place. Any other value is read and
    // refused with "invalid type: <value>, expected <expected>".
    std::expected<void, JsonError> begin_object(std::string_view expected);
    // The next member's key, or none once the closing brace is consumed.
    std::expected<std::optional<std::string>, JsonError> next_key();

    // Enters the array at the current place; refuses other values as above.
    std::expected<void, JsonError> begin_array(std::string_view expected);
    // True when another element follows (not yet read); false once the
    // closing bracket is consumed.
    std::expected<bool, JsonError> next_element();

    // Only white space may follow; else "trailing characters".
    std::expected<void, JsonError> finish();

    // The position of the last byte consumed.
    JsonPosition position() const;
    // Byte offset of the next unread byte.
    std::size_t offset() const { return m_index; }
    bool at_end() const { return m_index >= m_text.size(); }

    // An error at the position reached (after what was consumed last).
    JsonError error_here(std::string message) const;

private:
    struct Frame {
        bool first = true;
    };

    JsonError error_at(std::size_t offset, std::string message) const;
    JsonError peek_error(std::string message) const;
    void skip_white_space();
    std::expected<void, JsonError> consume_pending_colon();
    std::expected<void, JsonError> consume_colon();
    // Steps to the next member of the list or object closed by `close`:
    // true at a member, false past the closing bracket.
    std::expected<bool, JsonError> next_member(char close, bool first);
    std::expected<std::string, JsonError> parse_key();
    std::expected<void, JsonError> enter();
    std::expected<void, JsonError> begin(char open, std::string_view expected);
    std::expected<nlohmann::json, JsonError> parse_value(std::size_t depth);
    std::expected<nlohmann::json, JsonError> parse_array(std::size_t depth);
    std::expected<nlohmann::json, JsonError> parse_object(std::size_t depth);
    std::expected<void, JsonError> parse_ident(std::string_view rest);
    std::expected<nlohmann::json, JsonError> parse_number();
    std::expected<std::string, JsonError> parse_string();
    std::expected<void, JsonError> parse_escape(std::string& out);
    std::expected<std::uint32_t, JsonError> parse_hex4();

    std::string_view m_text;
    JsonReadOptions m_options;
    std::size_t m_index = 0;
    std::vector<Frame> m_frames;
    bool m_colon_pending = false;
};

// Values in the reader's number model: non-negative integers as unsigned,
// negative ones as signed; a double that is not finite becomes null.
nlohmann::json json_integer(std::int64_t value);
nlohmann::json json_float(double value);

}  // namespace qb::support
