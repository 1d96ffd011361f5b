#pragma once
// What every preset store file shares: the id a preset saved under a name
// is stored with, and the members the file starts with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/json_writer.h"

namespace qb::support {

// "custom-" and the name trimmed, lower-cased, with each run of characters
// other than ASCII letters and digits turned into one "-", then every "-"
// at the end removed: "  My  Preset!! " gives custom-my-preset, a name with
// no ASCII letter or digit gives "custom".
std::string preset_id_from_name(std::string_view name);

// Writes "presets", each entry an object of "id", "name" and what
// `write_payload(writer, entry)` adds, then "default_preset_id" (null when
// there is none), into the object the writer has open.
template <typename Entry, typename WritePayload>
void write_preset_store_members(JsonWriter& writer, const std::vector<Entry>& entries,
                                const std::optional<std::string>& default_preset_id, WritePayload write_payload) {
    writer.key("presets");
    writer.begin_array();
    for (const Entry& entry : entries) {
        writer.begin_object();
        writer.string_member("id", entry.id);
        writer.string_member("name", entry.name);
        write_payload(writer, entry);
        writer.end_object();
    }
    writer.end_array();
    if (default_preset_id) {
        writer.string_member("default_preset_id", *default_preset_id);
    } else {
        writer.null_member("default_preset_id");
    }
}

}  // namespace qb::support
