#pragma once
// What every preset store file shares: the id a preset saved under a name
// is stored with, and the members the file starts with: the "presets" list,
// whose entries are each an id, a name and the store's own payload, and the
// default id.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/json_reader.h"
#include "core/support/json_writer.h"
#include "core/support/record_reader.h"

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

// What a store calls its entries in messages ("struct StoredPreset") and
// the member holding an entry's payload beside "id" and "name".
struct StoredPresetShape {
    std::string_view record;
    std::string_view payload;
};

// Reads one entry at the reader's place: a record (object or array) of "id",
// "name" and the payload member, all three required. The id and name go to
// `id` and `name`; `read_payload()` reads the payload at its place.
std::expected<void, JsonError> read_stored_preset(JsonTextReader& reader, const StoredPresetShape& shape,
                                                  std::string& id, std::string& name,
                                                  const std::function<std::expected<void, JsonError>()>& read_payload);

// Reads the "presets" list at the reader's place, each entry as
// read_stored_preset says, its payload into `entry.*payload` by
// `read_payload(reader)` (a std::expected of the payload or a JsonError).
template <typename Entry, typename Payload, typename ReadPayload>
std::expected<std::vector<Entry>, JsonError> read_stored_presets(JsonTextReader& reader, const StoredPresetShape& shape,
                                                                 Payload Entry::*payload, ReadPayload read_payload) {
    std::vector<Entry> entries;
    auto read = read_sequence(reader, [&]() -> std::expected<void, JsonError> {
        Entry entry;
        auto read_entry =
            read_stored_preset(reader, shape, entry.id, entry.name, [&]() -> std::expected<void, JsonError> {
                auto value = read_payload(reader);
                if (!value) return std::unexpected(std::move(value.error()));
                entry.*payload = std::move(*value);
                return {};
            });
        if (!read_entry) return read_entry;
        entries.push_back(std::move(entry));
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return entries;
}

}  // namespace qb::support
