/*
 * Makes the id a preset is stored under and reads one stored entry. The entry goes through
 * read_record, which finds the members and calls back with the index of each; the caller's
 * read_payload takes over for the third.
 */
#include "core/support/preset_store_format.h"

#include <array>

#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::support {

std::string preset_id_from_name(std::string_view name) {
    const std::string lowered = to_unicode_lower(trim_unicode(name));
    std::string id = "custom-";
    bool previous_was_separator = false;
    for (const utf8::CodePoint c : utf8::code_points(lowered)) {
        const bool kept = (c.value >= 'a' && c.value <= 'z') || (c.value >= '0' && c.value <= '9');
        if (kept) {
            id += static_cast<char>(c.value);
        } else if (!previous_was_separator) {
            // "My  Preset!!" writes one "-" for the two blanks and one for "!!", which the last
            // loop removes. A separator at the start is kept after the prefix, so "!a" gives
            // "custom--a".
            id += '-';
        }
        previous_was_separator = !kept;
    }
    while (id.ends_with('-')) id.pop_back();
    return id;
}

std::expected<void, JsonError> read_stored_preset(JsonTextReader& reader, const StoredPresetShape& shape,
                                                  std::string& id, std::string& name,
                                                  const std::function<std::expected<void, JsonError>()>& read_payload) {
    // The positions here are the indexes tested below and also the element order of the array
    // form.
    const std::array<std::string_view, 3> members = {"id", "name", shape.payload};
    static constexpr std::array<bool, 3> required = {true, true, true};
    return read_record(reader, {shape.record, members, required, 3},
                       [&](std::size_t member) -> std::expected<void, JsonError> {
                           if (member == 2) return read_payload();
                           auto text = read_string_member(reader);
                           if (!text) return std::unexpected(std::move(text.error()));
                           (member == 0 ? id : name) = std::move(*text);
                           return {};
                       });
}

}  // namespace qb::support
