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

// The twenty keys the page reads: plain fields as stored, whether each key
// is configured, where the TMDb key is kept when no credential store took it
// ("tmdb_key_file", else null), whether TMDb can be used and which provider
// is in force, and whether sleep and shut down can be offered (learnt
// before the settings are locked: it may wait on the system bus).
nlohmann::json settings_view(const settings::Settings& settings, bool power_actions_available);

// The optional arguments of update_settings; none leaves a field alone.
struct SettingsUpdate {
    std::optional<std::string> tmdb_api_key;
    std::optional<std::string> metadata_provider;
    // Taken and ignored: there is no OpenSubtitles client.
    std::optional<std::string> opensubtitles_api_key;
    std::optional<std::string> preferred_language;
    std::optional<std::string> theme;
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
std::expected<nlohmann::json, std::string> apply_settings_update(state::AppState& state, const SettingsUpdate& update);

dispatch::CommandResult get_settings(dispatch::CommandContext& context);
dispatch::CommandResult update_settings(dispatch::CommandContext& context, const SettingsUpdate& update);

}  // namespace qb::commands

// The finish action as the settings and the page spell it.
template <>
struct qb::dispatch::ChoiceNames<qb::finish::FinishAction> {
    static constexpr std::array<std::string_view, 3> names{"nothing", "sleep", "shutdown"};
    static std::string refusal(std::string_view given) { return "unknown queue finish action: " + std::string(given); }
};
