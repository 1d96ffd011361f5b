#include "core/naming/preset_store.h"

#include <algorithm>
#include <mutex>

#include "core/platform/data_dir.h"
#include "core/support/json_describe.h"
#include "core/support/json_reader.h"
#include "core/support/json_writer.h"
#include "core/support/store_file.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"

namespace qb::naming {

namespace {

using nlohmann::json;
using support::JsonError;
using support::JsonTextReader;

// Every read-change-write of presets.json in this process holds it, so two
// commands can't each write their own change over the other's.
std::mutex& store_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::expected<std::string, JsonError> text_member(JsonTextReader& reader) {
    auto value = reader.read_value();
    if (!value) return std::unexpected(value.error());
    if (!value->is_string())
        return std::unexpected(reader.error_here(support::invalid_type_message(*value, "a string")));
    return value->get<std::string>();
}

std::expected<StoredPreset, JsonError> read_entry(JsonTextReader& reader) {
    StoredPreset entry;
    if (reader.peek() == '[') {
        if (auto begun = reader.begin_array("struct StoredPreset"); !begun) return std::unexpected(begun.error());
        for (std::size_t index = 0;; ++index) {
            auto more = reader.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) {
                if (index < 3) {
                    return std::unexpected(reader.error_here(
                        support::invalid_length_message(index, "struct StoredPreset with 3 elements")));
                }
                return entry;
            }
            if (index == 3) {
                return std::unexpected(
                    reader.error_here(support::invalid_length_message(4, "fewer elements in array")));
            }
            if (index == 2) {
                auto preset = read_app_preset(reader);
                if (!preset) return std::unexpected(preset.error());
                entry.preset = std::move(*preset);
                continue;
            }
            auto text = text_member(reader);
            if (!text) return std::unexpected(text.error());
            (index == 0 ? entry.id : entry.name) = std::move(*text);
        }
    }

    if (auto begun = reader.begin_object("struct StoredPreset"); !begun) return std::unexpected(begun.error());
    bool seen_id = false;
    bool seen_name = false;
    bool seen_preset = false;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        const std::string& name = **key;
        bool* seen = name == "id" ? &seen_id : name == "name" ? &seen_name : name == "preset" ? &seen_preset : nullptr;
        if (seen == nullptr) {
            if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        if (*seen) return std::unexpected(reader.error_here("duplicate field `" + name + "`"));
        *seen = true;
        if (seen == &seen_preset) {
            auto preset = read_app_preset(reader);
            if (!preset) return std::unexpected(preset.error());
            entry.preset = std::move(*preset);
            continue;
        }
        auto text = text_member(reader);
        if (!text) return std::unexpected(text.error());
        (seen == &seen_id ? entry.id : entry.name) = std::move(*text);
    }
    if (!seen_id) return std::unexpected(reader.error_here("missing field `id`"));
    if (!seen_name) return std::unexpected(reader.error_here("missing field `name`"));
    if (!seen_preset) return std::unexpected(reader.error_here("missing field `preset`"));
    return entry;
}

std::expected<std::vector<StoredPreset>, JsonError> read_entries(JsonTextReader& reader) {
    std::vector<StoredPreset> entries;
    if (auto begun = reader.begin_array("a sequence"); !begun) return std::unexpected(begun.error());
    for (;;) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return entries;
        auto entry = read_entry(reader);
        if (!entry) return std::unexpected(entry.error());
        entries.push_back(std::move(*entry));
    }
}

std::expected<std::optional<std::string>, JsonError> default_member(JsonTextReader& reader) {
    auto value = reader.read_value();
    if (!value) return std::unexpected(value.error());
    if (value->is_null()) return std::nullopt;
    if (!value->is_string())
        return std::unexpected(reader.error_here(support::invalid_type_message(*value, "a string")));
    return value->get<std::string>();
}

std::expected<PresetStoreFile, JsonError> read_store(JsonTextReader& reader) {
    PresetStoreFile store;
    if (reader.peek() == '[') {
        if (auto begun = reader.begin_array("struct PresetStoreFile"); !begun) return std::unexpected(begun.error());
        for (std::size_t index = 0;; ++index) {
            auto more = reader.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) return store;
            if (index == 2) {
                return std::unexpected(
                    reader.error_here(support::invalid_length_message(3, "fewer elements in array")));
            }
            if (index == 0) {
                auto entries = read_entries(reader);
                if (!entries) return std::unexpected(entries.error());
                store.presets = std::move(*entries);
            } else {
                auto id = default_member(reader);
                if (!id) return std::unexpected(id.error());
                store.default_preset_id = std::move(*id);
            }
        }
    }

    if (auto begun = reader.begin_object("struct PresetStoreFile"); !begun) return std::unexpected(begun.error());
    bool seen_presets = false;
    bool seen_default = false;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return store;
        const std::string& name = **key;
        bool* seen = name == "presets" ? &seen_presets : name == "default_preset_id" ? &seen_default : nullptr;
        if (seen == nullptr) {
            if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        if (*seen) return std::unexpected(reader.error_here("duplicate field `" + name + "`"));
        *seen = true;
        if (seen == &seen_presets) {
            auto entries = read_entries(reader);
            if (!entries) return std::unexpected(entries.error());
            store.presets = std::move(*entries);
        } else {
            auto id = default_member(reader);
            if (!id) return std::unexpected(id.error());
            store.default_preset_id = std::move(*id);
        }
    }
}

std::string no_preset_text(std::string_view id) { return "no preset with id " + std::string(id); }

}  // namespace

std::optional<std::filesystem::path> presets_file_path() {
    auto dir = platform::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "presets.json";
}

std::string preset_id_from_name(std::string_view name) {
    const std::string lower = support::to_unicode_lower(support::trim_unicode(name));
    std::string id = "custom-";
    bool dropped = false;
    // Byte by byte: every byte of a non-ASCII character is dropped, and a run
    // of dropped bytes gives one "-" just as a run of characters would.
    for (const char c : lower) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (kept) {
            id += c;
        } else if (!dropped) {
            id += '-';
        }
        dropped = !kept;
    }
    while (id.ends_with('-')) id.pop_back();
    return id;
}

std::string preset_store_json_text(const PresetStoreFile& store) {
    std::string out;
    support::JsonWriter writer(out, support::JsonStyle::Pretty);
    writer.begin_object();
    writer.key("presets");
    writer.begin_array();
    for (const auto& entry : store.presets) {
        writer.begin_object();
        writer.string_member("id", entry.id);
        writer.string_member("name", entry.name);
        write_preset_fields(writer, entry.preset);
        writer.end_object();
    }
    writer.end_array();
    if (store.default_preset_id) {
        writer.string_member("default_preset_id", *store.default_preset_id);
    } else {
        writer.null_member("default_preset_id");
    }
    writer.end_object();
    return out;
}

std::expected<PresetStoreFile, std::string> read_preset_store_text(std::string_view text) {
    JsonTextReader reader(text, {.duplicate_keys = support::DuplicateKeys::Refuse});
    auto store = read_store(reader);
    if (!store) return std::unexpected(store.error().text());
    if (auto end = reader.finish(); !end) return std::unexpected(end.error().text());
    return std::move(*store);
}

PresetStoreFile load_preset_store(const std::filesystem::path& path) {
    auto bytes = support::read_store_file(path);
    if (!bytes || !*bytes) return {};
    auto store = read_preset_store_text(**bytes);
    return store ? std::move(*store) : PresetStoreFile{};
}

std::expected<void, std::string> save_preset_store(const std::filesystem::path& path, const PresetStoreFile& store) {
    return support::replace_store_file(path, preset_store_json_text(store),
                                       {.mode = 0644,
                                        .problem_in = [](std::string_view bytes) -> std::optional<std::string> {
                                            auto present = read_preset_store_text(bytes);
                                            if (!present) return present.error();
                                            return std::nullopt;
                                        },
                                        .set_aside_failed =
                                            [](std::string_view, std::string_view error) {
                                                return "could not move the unreadable presets.json aside: " +
                                                       std::string(error);
                                            }});
}

const StoredPreset* find_stored_preset(const PresetStoreFile& store, std::string_view id) {
    for (const auto& entry : store.presets) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

PresetStoreFile read_preset_store() {
    auto path = presets_file_path();
    if (!path) return {};
    std::lock_guard guard(store_mutex());
    return load_preset_store(*path);
}

std::vector<StoredPreset> list_stored_presets() { return read_preset_store().presets; }

std::optional<std::string> stored_default_preset_id() { return read_preset_store().default_preset_id; }

std::expected<SavedPreset, std::string> save_named_preset(std::string_view name, const AppPreset& preset) {
    auto path = presets_file_path();
    if (!path) return std::unexpected(std::string(no_presets_folder_text));
    StoredPreset entry{.id = preset_id_from_name(name), .name = std::string(name), .preset = preset};
    std::lock_guard guard(store_mutex());
    PresetStoreFile store = load_preset_store(*path);
    std::erase_if(store.presets, [&](const StoredPreset& old) { return old.id == entry.id; });
    store.presets.push_back(entry);
    if (auto saved = save_preset_store(*path, store); !saved) return std::unexpected(saved.error());
    const bool is_default = store.default_preset_id == entry.id;
    return SavedPreset{.stored = std::move(entry), .is_default = is_default};
}

std::expected<void, std::string> set_default_stored_preset(std::string_view id) {
    auto path = presets_file_path();
    if (!path) return std::unexpected(std::string(no_presets_folder_text));
    std::lock_guard guard(store_mutex());
    PresetStoreFile store = load_preset_store(*path);
    if (!find_stored_preset(store, id)) return std::unexpected(no_preset_text(id));
    store.default_preset_id = std::string(id);
    return save_preset_store(*path, store);
}

std::expected<bool, std::string> delete_stored_presets(std::string_view id) {
    auto path = presets_file_path();
    if (!path) return std::unexpected(std::string(no_presets_folder_text));
    std::lock_guard guard(store_mutex());
    PresetStoreFile store = load_preset_store(*path);
    if (std::erase_if(store.presets, [&](const StoredPreset& entry) { return entry.id == id; }) == 0) return false;
    if (store.default_preset_id == id) store.default_preset_id.reset();
    if (auto saved = save_preset_store(*path, store); !saved) return std::unexpected(saved.error());
    return true;
}

}  // namespace qb::naming
