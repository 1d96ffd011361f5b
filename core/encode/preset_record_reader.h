#pragma once
// Reading the small records around encode settings (the preset store, preset
// files and bundles) with the JSON reader's own texts: a record is an object
// whose members are matched by exact name, or an array holding them by
// position.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "core/support/json_reader.h"

namespace qb::encode {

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
// members, or fewer than `min_elements`, with the invalid-length text.
std::expected<void, support::JsonError> read_record(
    support::JsonTextReader& reader, const RecordShape& shape,
    const std::function<std::expected<void, support::JsonError>(std::size_t member)>& read_member);

// A JsonError without a position gets the reader's current one.
support::JsonError placed(support::JsonTextReader& reader, support::JsonError error);

}  // namespace qb::encode
