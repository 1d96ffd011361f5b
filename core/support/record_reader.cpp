/*
 * Reads records and lists from a JsonTextReader, with callbacks that consume the values.
 * read_record takes a record as an array by position or as an object by name, and either way hands
 * read_member the same member index. The callback must consume exactly one value, or the reader is
 * out of step for the next element or key. The first error ends the reading, and values already
 * stored by callbacks stay as they are.
 */
#include "core/support/record_reader.h"

#include <string>
#include <vector>

#include "core/support/json_describe.h"

namespace qb::support {

JsonError placed(JsonTextReader& reader, JsonError error) {
    if (error.position.line == 0) return reader.error_here(std::move(error.message));
    return error;
}

std::expected<void, JsonError> read_record(
    JsonTextReader& reader, const RecordShape& shape,
    const std::function<std::expected<void, JsonError>(std::size_t)>& read_member) {
    const std::size_t count = shape.members.size();
    const std::string array_expectation = std::string(shape.name) + " with " + std::to_string(count) + " elements";
    if (reader.peek() == '[') {
        if (auto begun = reader.begin_array(shape.name); !begun) return begun;
        std::size_t index = 0;
        while (true) {
            auto more = reader.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            // With 3 members a fourth element is refused before it is read, and reported as length
            // 4.
            if (index == count) {
                return std::unexpected(reader.error_here(invalid_length_message(index + 1, "fewer elements in array")));
            }
            if (auto read = read_member(index); !read) return std::unexpected(placed(reader, std::move(read.error())));
            ++index;
        }
        // Trailing members may be left out down to min_elements; shape.required is not consulted
        // here, and read_member is not called for them.
        if (index < shape.min_elements) {
            return std::unexpected(reader.error_here(invalid_length_message(index, array_expectation)));
        }
        return {};
    }

    if (auto begun = reader.begin_object(shape.name); !begun) return begun;
    std::vector<bool> seen(count, false);
    while (true) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        std::size_t index = count;
        for (std::size_t i = 0; i < count; ++i) {
            if (shape.members[i] == **key) index = i;
        }
        if (index == count) {
            // The value of an unknown key must be consumed too, or next_key would meet it instead
            // of a key.
            if (auto skipped = reader.skip_value(); !skipped) return skipped;
            continue;
        }
        // Tested before the value is read, so a repeated key cannot overwrite the first value.
        if (seen[index]) return std::unexpected(reader.error_here("duplicate field `" + **key + "`"));
        seen[index] = true;
        if (auto read = read_member(index); !read) return std::unexpected(placed(reader, std::move(read.error())));
    }
    for (std::size_t i = 0; i < count; ++i) {
        // A member past the end of shape.required counts as optional.
        if (!seen[i] && i < shape.required.size() && shape.required[i]) {
            return std::unexpected(reader.error_here("missing field `" + std::string(shape.members[i]) + "`"));
        }
    }
    return {};
}

std::expected<void, JsonError> read_sequence(JsonTextReader& reader,
                                             const std::function<std::expected<void, JsonError>()>& read_element) {
    if (auto begun = reader.begin_array("a sequence"); !begun) return begun;
    while (true) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        // An element's error is passed on without placed, so read_element has to set the position
        // itself.
        if (auto read = read_element(); !read) return read;
    }
}

std::expected<std::string, JsonError> read_string_member(JsonTextReader& reader) {
    auto value = reader.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    if (!value->is_string()) return std::unexpected(reader.error_here(invalid_type_message(*value, "a string")));
    return value->get<std::string>();
}

std::expected<std::optional<std::string>, JsonError> read_optional_string_member(JsonTextReader& reader) {
    auto value = reader.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    // Null succeeds as "no text"; other values that are not strings are errors.
    if (value->is_null()) return std::nullopt;
    if (!value->is_string()) return std::unexpected(reader.error_here(invalid_type_message(*value, "a string")));
    return value->get<std::string>();
}

}  // namespace qb::support
