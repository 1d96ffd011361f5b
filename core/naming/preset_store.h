#pragma once
// presets.json: the user's named Naming & Tracks presets and the id of the
// default one. Nothing is kept in memory: every operation reads the file
// anew, and every change reads, changes and writes it back whole, by rename,
// under one process-wide lock.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/naming/app_preset.h"

namespace qb::naming {

struct StoredPreset {
    std::string id;
    std::string name;
    AppPreset preset;

    bool operator==(const StoredPreset&) const = default;
};

// Ids are not unique in a hand-edited file: the first entry of an id is the
// one looked up, and saving under an id replaces all of them.
struct PresetStoreFile {
    std::vector<StoredPreset> presets;
    std::optional<std::string> default_preset_id;

    bool operator==(const PresetStoreFile&) const = default;
};

// The answer of every change when there is no data folder.
inline constexpr std::string_view no_presets_folder_text = "could not determine the app presets directory";

// <data folder>/presets.json, or none when there is no data folder.
std::optional<std::filesystem::path> presets_file_path();

// Pretty JSON: "presets" (entries id, name, preset) then "default_preset_id".
std::string preset_store_json_text(const PresetStoreFile& store);

// Reads the whole text: an object (or an array of at most two values) whose
// entries are objects with all three members (or arrays of exactly three).
// Fails with the reader's message and position.
std::expected<PresetStoreFile, std::string> read_preset_store_text(std::string_view text);

// The store at `path`; a missing, unreadable or invalid file gives the empty
// store. Takes no lock.
PresetStoreFile load_preset_store(const std::filesystem::path& path);

// Writes the store: creates the folder, moves a present file that can't be
// read aside (with a WARN line) so that it is never lost, then replaces the
// file by rename. The error is the system's text. Takes no lock.
std::expected<void, std::string> save_preset_store(const std::filesystem::path& path, const PresetStoreFile& store);

// The first entry with this id, or none.
const StoredPreset* find_stored_preset(const PresetStoreFile& store, std::string_view id);

// The operations below work on presets_file_path() under the store's lock.

// The whole store as it now stands; empty when there is no data folder.
PresetStoreFile read_preset_store();
std::vector<StoredPreset> list_stored_presets();
std::optional<std::string> stored_default_preset_id();

struct SavedPreset {
    StoredPreset stored;
    bool is_default = false;  // the store's default id names it
};

// Stores `preset` under the id made from `name`, replacing every entry of
// that id and appending the new one at the end; the default id is left as
// it was. Fails with no_presets_folder_text or the write's error.
std::expected<SavedPreset, std::string> save_named_preset(std::string_view name, const AppPreset& preset);

// Makes `id` the default: "no preset with id <id>" when no entry has it.
std::expected<void, std::string> set_default_stored_preset(std::string_view id);

// Removes every entry with `id` (and the default id when it is `id`); false
// when there was none, and then nothing is written.
std::expected<bool, std::string> delete_stored_presets(std::string_view id);

}  // namespace qb::naming
