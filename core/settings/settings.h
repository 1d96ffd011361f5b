#pragma once
// The user's preferences (settings.json) and the process-wide mirror of
// "Work Offline".

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/json_binding.h"

namespace qb::settings {

// The title lookup sources a user can choose: the built-in service (OMDb
// replies) or TMDb with the user's own key. Stored and sent as "omdb" and
// "tmdb".
enum class MetadataSource { Omdb, Tmdb };

// The page's colour themes, stored and sent as "light", "dark" and "system"
// (follow the system's). The settings keep any other text as given.
enum class Theme { Light, Dark, System };

// What we know of an API key's entry in the credential store beyond its value.
enum class SecretOrigin {
    // The value (or its absence) is what the user or the store said.
    Known,
    // The store could not be read at start-up: the key may well exist there,
    // so a save must not take its absence as "delete it".
    StoreUnreadable,
    // No credential store took the key: it is kept in settings.json, which
    // only the user may read.
    SettingsFile,
};

// Sixteen fields in the order settings.json lists them.
struct Settings {
    std::uint32_t settings_format_version = 1;
    std::optional<std::string> tmdb_api_key;
    std::string metadata_provider = "omdb";
    std::optional<std::string> opensubtitles_api_key;
    std::string preferred_language = "eng";
    std::string theme = "system";
    std::string output_folder;
    bool organise_into_library = false;
    std::string movies_library_folder;
    std::string tv_library_folder;
    bool keep_original = true;
    bool inspect_subtitles_on_scan = true;
    bool show_poster_artwork = true;
    bool offline_mode = false;
    bool notify_queue = true;
    std::string queue_finish_action = "nothing";

    // Not stored: how each key came to be (see SecretOrigin).
    SecretOrigin tmdb_api_key_origin = SecretOrigin::Known;
    SecretOrigin opensubtitles_api_key_origin = SecretOrigin::Known;

    bool operator==(const Settings&) const = default;
};

Settings default_settings();

// The source the settings choose when they name one exactly; none for any
// other stored text.
std::optional<MetadataSource> chosen_source(const Settings& settings);

// <data folder>/settings.json, or none when there is no data folder.
std::optional<std::filesystem::path> settings_path();

// Reads settings.json leniently: a missing, unreadable, non-UTF-8 or invalid
// file gives the defaults as a whole. Never fails, logs nothing.
Settings read_settings_file(const std::filesystem::path& path);

// Why a present file was refused, or none when it reads (or is missing).
// For the caller that moves a damaged file aside before replacing it.
std::optional<std::string> settings_file_problem(const std::filesystem::path& path);

// The pretty form: sixteen members in order, two-blank indent, no final LF.
std::string settings_json_text(const Settings& settings);

// Writes the record as given (API keys included) through a temporary file in
// the same folder renamed over the old one, so a failed write leaves the old
// file whole. Creates missing folders. Errors are OS error texts.
std::expected<void, std::string> save_settings(const std::filesystem::path& path, const Settings& settings);

// The process-wide "Work Offline" mirror, read by every network gate.
std::atomic<bool>& offline_flag();

// QUILLBARROW_TMDB_API_KEY when set, valid UTF-8 and not empty; else the
// settings' key when present and non-empty; else none.
std::optional<std::string> effective_tmdb_api_key(const Settings& settings);

}  // namespace qb::settings

template <>
struct qb::support::EnumNames<qb::settings::MetadataSource> {
    static constexpr std::array<std::string_view, 2> names{"omdb", "tmdb"};
    static std::string refusal(std::string_view given) {
        return "\"" + std::string(given) + "\" is not a metadata source QuillBarrow knows.";
    }
};

template <>
struct qb::support::EnumNames<qb::settings::Theme> {
    static constexpr std::array<std::string_view, 3> names{"light", "dark", "system"};
};
