#pragma once
// The one JSON text writer of the system. Members come out in the order the
// caller writes them (declaration order for records), numbers in our own
// form and never through the locale:
//  - integers in plain decimal;
//  - doubles with the fewest digits that read back to the same bits, always
//    with a fraction ("22.0", "1000000000000000.0", "0.00001"), in exponent
//    form only below 1e-5 or from 1e16 on ("1e-6", "1e+16"); not finite: null;
//  - texts with \" \\ \b \t \n \f \r and \u00xx for other control bytes,
//    everything else as UTF-8; invalid UTF-8 is written as U+FFFD.
// Compact has no white space at all; pretty puts each member and element on
// its own line with two blanks per level, "name": value, and an empty
// object or array as {} or [].

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::support {

enum class JsonStyle { Compact, Pretty };

// The number form above, without the null case: "NaN", "inf", "-inf".
std::string format_json_double(double value);

// Appends the text as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

// The text as a JSON string, quotes included: how a value is quoted inside
// an error text ("unknown field \"flag:x\"").
std::string json_quoted(std::string_view text);

// A streaming writer that appends to the caller's buffer. Misuse (a value
// where a key is due, an unbalanced end) is a programming error.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out, JsonStyle style = JsonStyle::Compact);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void string(std::string_view text);
    void boolean(bool flag);
    void integer(std::int64_t number);
    void unsigned_integer(std::uint64_t number);
    void number(double value);  // null when not finite
    void null();
    // A whole value tree, objects in the tree's own member order (sorted
    // for json, insertion order for ordered_json).
    void value(const nlohmann::json& value);
    void value(const nlohmann::ordered_json& value);

    // key + value in one call.
    void string_member(std::string_view name, std::string_view text);
    void bool_member(std::string_view name, bool flag);
    void i64_member(std::string_view name, std::int64_t number);
    void f64_member(std::string_view name, double value);
    void null_member(std::string_view name);

private:
    void before_value();
    void close(char bracket);
    template <typename Json>
    void tree(const Json& value);

    std::string& m_out;
    JsonStyle m_style;
    std::vector<bool> m_first;  // per open container: nothing written yet
    bool m_after_key = false;
};

// A whole value as text.
std::string to_json_text(const nlohmann::json& value, JsonStyle style = JsonStyle::Compact);
std::string to_json_text(const nlohmann::ordered_json& value, JsonStyle style = JsonStyle::Compact);

}  // namespace qb::support
