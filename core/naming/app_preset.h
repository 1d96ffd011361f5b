#pragma once
// The Naming & Tracks preset: the user's track clean-up choices and naming
// layout. One record, its defaults, its JSON forms and the built-in naming
// layouts; every store, file and command that keeps a preset goes through
// the readers and writers here.

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/media/track_plan.h"
#include "core/support/json_binding.h"
#include "core/support/json_reader.h"
#include "core/support/json_writer.h"

namespace qb::naming {

// Fields in declaration order: the order of the written form and of the
// positional (array) form.
struct AppPreset {
    bool prefer_sdh_over_full = false;
    bool remove_other_languages = true;
    bool remove_commentary = true;
    bool keep_only_one_subtitle_per_language = false;
    bool remove_duplicate_subtitles = true;
    double confidence_threshold = 0.6;
    bool remove_alternate_audio = true;
    bool auto_container_title = true;
    std::string naming_preset = "plex";
    std::string movie_template = "{title} ({year})";
    std::string tv_template = "{title} - {se} - {episode_title}";
    std::string movie_folder_template = "{title} ({year})";
    std::string tv_folder_template = "{title} ({year})/Season {season}";

    bool operator==(const AppPreset&) const = default;
};

inline constexpr std::size_t app_preset_field_count = 13;

// One built-in naming layout; rows are chosen by `id` alone.
struct NamingLayout {
    std::string_view id;
    std::string_view label;
    std::string_view movie_template;
    std::string_view tv_template;
    std::string_view movie_folder_template;
    std::string_view tv_folder_template;
};

// "plex" then "jellyfin"; they differ only in the TV template.
std::span<const NamingLayout> naming_layouts();

// The four templates a preset names files and folders with: those of the
// built-in layout its `naming_preset` selects (matched byte for byte), or
// the preset's own. Views into the preset or the constant table.
struct NamingTemplates {
    std::string_view movie_template;
    std::string_view tv_template;
    std::string_view movie_folder_template;
    std::string_view tv_folder_template;
};
NamingTemplates naming_templates(const AppPreset& preset);

// What title lookup and renaming need of the active preset.
struct RenameOptions {
    std::string movie_template;
    std::string tv_template;
    std::size_t candidate_limit = 5;
    bool auto_container_title = true;
};

AppPreset default_app_preset();
// The threshold and the six clean-up switches, as the track plan takes them.
media::TrackPlanOptions track_plan_options(const AppPreset& preset);
std::string default_naming_preset();
RenameOptions naming_options(const AppPreset& preset);

// The record as an object at the writer's place, 13 members in declaration
// order, none left out.
void write_app_preset(support::JsonWriter& writer, const AppPreset& preset);
// The member "preset" of an object the caller is writing.
void write_preset_fields(support::JsonWriter& writer, const AppPreset& preset);
// The same 13 members as an in-memory value (keys in byte order).
nlohmann::json serialize_app_preset(const AppPreset& preset);

// Reads one JSON value at the reader's place as a preset: an object by key
// (missing fields take their defaults, unknown keys are read and dropped, a
// key given twice is refused with "duplicate field `key`"), or an array by
// position (at most 13 values). Errors carry the position reached.
std::expected<AppPreset, support::JsonError> read_app_preset(support::JsonTextReader& reader);
// A text that holds one preset value and nothing else.
std::expected<AppPreset, support::JsonError> parse_app_preset_json(std::string_view text);
// The same rules on a value already in memory; the error has no position.
std::expected<AppPreset, std::string> app_preset_from_value(const nlohmann::json& value);

}  // namespace qb::naming

// The page's form of a preset: its 13 members by name, from the same table.
template <>
struct qb::support::JsonOf<qb::naming::AppPreset> {
    static nlohmann::json value(const qb::naming::AppPreset& preset) {
        return qb::naming::serialize_app_preset(preset);
    }
    static JsonShape shape();
};
