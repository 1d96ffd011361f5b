#pragma once
// Encode presets as files the user keeps or shares: one preset
// (`EncodePresetFile`) or all saved presets (`EncodePresetBundleFile`), format
// version 3. An import tells the two apart by content, checks every preset
// before anything is saved and saves each one as a saved preset. The per-file
// audio overrides never travel in either direction.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encode/encode_preset_store.h"
#include "core/encode/encode_settings.h"

namespace qb::encode {

inline constexpr std::uint32_t current_preset_format_version = 3;

// Import files larger than this are refused before they are read: no preset
// file comes near it.
inline constexpr std::uintmax_t max_preset_file_bytes = 16 * 1024 * 1024;

struct EncodePresetFile {
    std::uint32_t preset_format_version = current_preset_format_version;
    std::optional<std::string> name;
    EncodeSettings settings;
};

struct EncodePresetBundleEntry {
    std::string name;
    EncodeSettings settings;
};

struct EncodePresetBundleFile {
    std::uint32_t preset_format_version = current_preset_format_version;
    std::vector<EncodePresetBundleEntry> presets;
};

// The pretty text of a preset file with this name and settings (overrides emptied).
std::expected<std::string, std::string> export_encode_preset_text(std::string_view name, EncodeSettings settings);

// The pretty text of a bundle of these entries, as given.
std::string export_encode_bundle_text(const std::vector<EncodePresetBundleEntry>& entries);

// Readers of the two forms; errors are the JSON reader's texts with their position.
std::expected<EncodePresetFile, std::string> parse_encode_preset_file(std::string_view text);
std::expected<EncodePresetBundleFile, std::string> parse_encode_preset_bundle(std::string_view text);

// Writes the built-in or saved preset with this id (the catalogue first) as
// a preset file at `path`.
std::expected<void, std::string> export_encode_preset(std::string_view id, const std::filesystem::path& path);

// Writes every saved preset into one bundle at `path`; returns how many.
std::expected<std::size_t, std::string> export_all_encode_presets(const std::filesystem::path& path);

// Imports a preset file or a bundle and returns the saved presets in file
// order. A bundle is checked whole before its first preset is saved.
std::expected<std::vector<StoredEncodePreset>, std::string> import_encode_presets_file(
    const std::filesystem::path& path);

}  // namespace qb::encode
