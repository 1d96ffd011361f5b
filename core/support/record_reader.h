#pragma once
// Reading the small records of the application's own files (the preset
// stores, preset files and bundles) with the JSON reader's own texts: a
// record is an object whose members are matched by exact name, or an array
// holding them by position.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/support/json_reader.h"

namespace qb::support {

struct RecordShape {
    // The record's name in messages ("struct EncodePresetFile").
    std::string_view name;
    // Member names in their positional order.
    std::span<const std::string_view> members;
    // Members that must be present in the object form ("missing field `x`").
    std::span<const bool> required;
    // The fewest elements the array form may have.
    std::size_t min_elements;
};

// Reads the record at the reader's place. `read_member(i)` reads member i's
// value at the reader's place. Unknown members are skipped; a member given
// twice is refused with "duplicate field `x`"; more array elements than
// members ("expected fewer elements in array"), or fewer than
// `min_elements` ("expected <name> with <n> elements"), with the
// invalid-length text.
std::expected<void, JsonError> read_record(
    JsonTextReader& reader, const RecordShape& shape,
    const std::function<std::expected<void, JsonError>(std::size_t member)>& read_member);

// Reads the array at the reader's place ("a sequence" in messages), calling
// `read_element()` at the place of each element in turn; its error is
// handed back as it is.
std::expected<void, JsonError> read_sequence(JsonTextReader& reader,
                                             const std::function<std::expected<void, JsonError>()>& read_element);

// A JsonError without a position gets the reader's current one.
JsonError placed(JsonTextReader& reader, JsonError error);

// The value at the reader's place as a string ("invalid type: …, expected a
// string" otherwise, placed after the value).
std::expected<std::string, JsonError> read_string_member(JsonTextReader& reader);

// The same, with null read as none.
std::expected<std::optional<std::string>, JsonError> read_optional_string_member(JsonTextReader& reader);

}  // namespace qb::support
