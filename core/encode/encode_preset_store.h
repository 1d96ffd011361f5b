#pragma once
// encode_presets.json: the saved encode presets, the default preset id and
// the ids hidden from the preset picker. Nothing of it is kept in memory:
// every operation reads the file anew, and every change reads, changes and
// writes it whole under one process-wide lock, through a temporary file
// renamed over the old one. A file that can't be read is set aside (with a
// WARN line) before a change replaces it.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encode/encode_settings.h"

namespace qb::encode {

struct StoredEncodePreset {
    // "custom-" and the slug of the name, or "custom".
    std::string id;
    // As the user gave it, not trimmed.
    std::string name;
    EncodeSettings settings;

    bool operator==(const StoredEncodePreset&) const = default;
};

struct EncodePresetStoreFile {
    // Oldest save first; a preset saved again moves to the end.
    std::vector<StoredEncodePreset> presets;
    // Built-in or saved, exactly as it was set.
    std::optional<std::string> default_preset_id;
    std::vector<std::string> hidden_preset_ids;

    bool operator==(const EncodePresetStoreFile&) const = default;
};

inline constexpr std::string_view no_app_data_folder_error = "could not determine the app data directory";

// <data folder>/encode_presets.json, or none without a data folder. Creates nothing.
std::optional<std::filesystem::path> encode_presets_path();

// Reads the file: a missing file is the empty store; a file that can't be
// read or isn't a valid store (as a whole) gives the reason.
std::expected<EncodePresetStoreFile, std::string> read_encode_preset_store(const std::filesystem::path& path);

// The lenient read: anything that can't be read or understood is the empty store.
EncodePresetStoreFile load_encode_preset_store(const std::filesystem::path& path);

// The written form: pretty, `presets` always, `default_preset_id` as null
// when absent, `hidden_preset_ids` only when not empty; no final line break.
std::string encode_preset_store_text(const EncodePresetStoreFile& store);

// Creates the folders, sets a damaged file aside and replaces the file.
// Errors are the system's texts.
std::expected<void, std::string> save_encode_preset_store(const std::filesystem::path& path,
                                                          const EncodePresetStoreFile& store);

// Whether a change leaves the file alone or writes it back.
enum class StoreChange { Unchanged, Write };

// One read-change-write under the store's lock: loads the store, runs
// `change` on it and writes it when `change` says so. Returns the write's error.
std::expected<void, std::string> change_encode_preset_store(
    const std::filesystem::path& path, const std::function<StoreChange(EncodePresetStoreFile&)>& change);

// The saved presets, in the store's order; empty without a data folder or a
// readable store.
std::vector<StoredEncodePreset> load_stored_encode_presets();

// Saves the settings (per-file audio overrides emptied) under the name,
// replacing any saved preset with the same id and putting the new one last.
// Fails without a data folder or when the file can't be written.
std::expected<StoredEncodePreset, std::string> save_stored_encode_preset(std::string name, EncodeSettings settings);

// The stored default id with the ids of earlier versions mapped to the
// catalogue's; none without a folder, a readable file or a default.
std::optional<std::string> stored_default_encode_preset_id();

}  // namespace qb::encode
