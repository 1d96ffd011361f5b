#pragma once
// Showing and changing the user's settings. The page gets a SettingsView,
// never the API keys themselves.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/settings/settings.h"
#include "desktop/native/dispatch/command_binding.h"
#include "desktop/native/finish/finish_countdown.h"
#include "desktop/native/state/app_state.h"

namespace qb::commands {

// What the page reads of the settings: the plain fields as stored, whether
// each key is configured, where the TMDb key is kept when no credential
// store took it (else none), whether TMDb can be used and which source is in
// force, whether this build has the built-in title lookup, and whether sleep
// and shut down can be offered. Never the keys themselves.
struct SettingsView {
    bool tmdb_configured = false;
    std::optional<std::string> tmdb_key_file;
    bool tmdb_available = false;
    std::string metadata_provider;
    settings::MetadataSource active_metadata_provider = settings::MetadataSource::Omdb;
    bool lookup_service_available = false;
    // There is no OpenSubtitles client: never enabled.
    bool opensubtitles_enabled = false;
    bool opensubtitles_configured = false;
    std::string preferred_language;
    std::string theme;
    std::string output_folder;
    bool organise_into_library = false;
    std::string movies_library_folder;
    std::string tv_library_folder;
    bool keep_original = true;
    bool inspect_subtitles_on_scan = true;
    bool show_poster_artwork = true;
    bool offline_mode = false;
    bool notify_queue = true;
    // A stored text other than sleep or shutdown shows as nothing.
    finish::FinishAction queue_finish_action = finish::FinishAction::Nothing;
    bool power_actions_available = false;
};

constexpr auto json_keys(std::type_identity<SettingsView>) {
    using support::key;
    using V = SettingsView;
    return support::json_record<V>(
        "SettingsView", key("tmdb_configured", &V::tmdb_configured), key("tmdb_key_file", &V::tmdb_key_file),
        key("tmdb_available", &V::tmdb_available), key("metadata_provider", &V::metadata_provider),
        key("active_metadata_provider", &V::active_metadata_provider),
        key("lookup_service_available", &V::lookup_service_available),
        key("opensubtitles_enabled", &V::opensubtitles_enabled),
        key("opensubtitles_configured", &V::opensubtitles_configured),
        key("preferred_language", &V::preferred_language), key("theme", &V::theme),
        key("output_folder", &V::output_folder), key("organise_into_library", &V::organise_into_library),
        key("movies_library_folder", &V::movies_library_folder), key("tv_library_folder", &V::tv_library_folder),
        key("keep_original", &V::keep_original), key("inspect_subtitles_on_scan", &V::inspect_subtitles_on_scan),
        key("show_poster_artwork", &V::show_poster_artwork), key("offline_mode", &V::offline_mode),
        key("notify_queue", &V::notify_queue), key("queue_finish_action", &V::queue_finish_action),
        key("power_actions_available", &V::power_actions_available));
}

// The view of the settings; whether sleep and shut down can be offered is
// learnt before the settings are locked (it may wait on the system bus).
SettingsView settings_view(const settings::Settings& settings, bool power_actions_available);

// The optional arguments of update_settings; none leaves a field alone.
struct SettingsUpdate {
    std::optional<std::string> tmdb_api_key;
    std::optional<settings::MetadataSource> metadata_provider;
    // Taken and ignored: there is no OpenSubtitles client.
    std::optional<std::string> opensubtitles_api_key;
    std::optional<std::string> preferred_language;
    std::optional<dispatch::OpenChoice<settings::Theme>> theme;
    std::optional<std::string> output_folder;
    std::optional<bool> organise_into_library;
    std::optional<std::string> movies_library_folder;
    std::optional<std::string> tv_library_folder;
    std::optional<bool> keep_original;
    std::optional<bool> inspect_subtitles_on_scan;
    std::optional<bool> show_poster_artwork;
    std::optional<bool> offline_mode;
    std::optional<bool> notify_queue;
    std::optional<finish::FinishAction> queue_finish_action;
};

// Checks the update, stores the API keys, saves settings.json and only then
// makes the new settings live (with the offline flag); then sends
// "session:destinations". Returns the new view. A refused or failed update
// leaves the settings in memory as they were.
std::expected<SettingsView, std::string> apply_settings_update(state::AppState& state, const SettingsUpdate& update);

dispatch::Answered<SettingsView> get_settings(dispatch::CommandContext& context);
dispatch::Answered<SettingsView> update_settings(dispatch::CommandContext& context, const SettingsUpdate& update);

}  // namespace qb::commands
