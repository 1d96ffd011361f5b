#pragma once
// The file form of one Naming & Tracks preset: an exported preset file and
// active_preset.json, which keeps the active preset across runs. A format
// version, an optional name and the preset.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/naming/app_preset.h"

namespace qb::naming {

// Files of this version or lower are read; newer ones are refused whole.
inline constexpr std::uint32_t current_preset_format_version = 1;

struct PresetFile {
    std::uint32_t preset_format_version = current_preset_format_version;
    std::optional<std::string> name;
    AppPreset preset;

    bool operator==(const PresetFile&) const = default;
};

// Pretty JSON: "presetFormatVersion", "name" (null when none), "preset" with
// its 13 members in declaration order; no line break at the end.
std::string write_preset_file(const PresetFile& file);

// Reads the whole text of a preset file. Fails with "not a valid QuillBarrow
// preset file: <reader's message at line L column C>", or with the
// newer-version text when the file's version is above the current one.
std::expected<PresetFile, std::string> read_preset_file(std::string_view bytes);

// <data folder>/active_preset.json, or none when there is no data folder.
std::optional<std::filesystem::path> active_preset_file_path();

// Writes `preset` as the active preset file at `path` (no name): creates the
// folder, moves an unreadable file aside, replaces the file by rename. The
// error is the system's text.
std::expected<void, std::string> save_active_preset_file(const std::filesystem::path& path, const AppPreset& preset);

// The preset start-up makes active: that of active_preset.json when it reads,
// else the first stored preset whose id is presets.json's default id, else
// the defaults. Every miss on the way is silent; nothing is written.
AppPreset startup_active_preset();

}  // namespace qb::naming
