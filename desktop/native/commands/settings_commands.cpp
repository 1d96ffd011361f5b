/*
 * Turns the stored settings into the view the page gets, and applies partial updates to them. An
 * update is built on a copy of the live settings, written to disk, and only then moved into place,
 * so an early return leaves the live settings as they were. Both commands answer with the same
 * view, built while the settings lock is held.
 */
#include "desktop/native/commands/settings_commands.h"

#include "core/metadata/metadata_provider.h"
#include "core/settings/api_keys.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"
#include "desktop/native/commands/session_destinations.h"
#include "desktop/native/finish/power_availability.h"

namespace qb::commands {

namespace {

// An empty key counts as none, just like an absent one.
bool configured(const std::optional<std::string>& key) { return key && !key->empty(); }

platform::CredentialStore& credential_store(state::AppState& state) {
    return state.credentials != nullptr ? *state.credentials : platform::system_credential_store();
}

// The test is for presence, not for the value: a given false switches a setting off and a given
// empty string overwrites the old text, while an absent value changes nothing.
template <class T>
void set_if_given(T& field, const std::optional<T>& given) {
    if (given) field = *given;
}

// Where the TMDb key is kept when no credential store took it: the
// settings file's path; none when the store holds it (or there is none).
std::optional<std::string> key_file_text(const settings::Settings& s) {
    if (!configured(s.tmdb_api_key) || s.tmdb_api_key_origin != settings::SecretOrigin::SettingsFile) {
        return std::nullopt;
    }
    // With no settings path to name, the view reports no key file even though the key's origin
    // says it is kept there.
    auto path = settings::settings_path();
    if (!path) return std::nullopt;
    // A path need not be valid UTF-8, so it is converted before it goes into the view.
    return utf8::to_valid_utf8(path->string());
}

}  // namespace

SettingsView settings_view(const settings::Settings& s, bool power_actions_available) {
    using settings::MetadataSource;
    const bool tmdb_available = settings::effective_tmdb_api_key(s).has_value();
    // TMDb is active only when it is chosen and a key is in effect. If it is chosen without a key,
    // the view names OMDb as active while metadata_provider still shows the stored choice.
    const bool tmdb_active =
        settings::chosen_source(s) == MetadataSource::Tmdb && settings::effective_tmdb_api_key(s).has_value();
    // A stored name that gives no action is shown as Nothing below; the stored text itself stays
    // unchanged.
    const auto finish_action = finish::finish_action_from_name(s.queue_finish_action);
    return {
        .tmdb_configured = configured(s.tmdb_api_key),
        .tmdb_key_file = key_file_text(s),
        .tmdb_available = tmdb_available,
        .metadata_provider = s.metadata_provider,
        .active_metadata_provider = tmdb_active ? MetadataSource::Tmdb : MetadataSource::Omdb,
        .lookup_service_available = metadata::built_in_lookup_service().has_value(),
        .opensubtitles_enabled = false,
        .opensubtitles_configured = configured(s.opensubtitles_api_key),
        .preferred_language = s.preferred_language,
        .theme = s.theme,
        .output_folder = s.output_folder,
        .organise_into_library = s.organise_into_library,
        .movies_library_folder = s.movies_library_folder,
        .tv_library_folder = s.tv_library_folder,
        .keep_original = s.keep_original,
        .inspect_subtitles_on_scan = s.inspect_subtitles_on_scan,
        .show_poster_artwork = s.show_poster_artwork,
        .offline_mode = s.offline_mode,
        .notify_queue = s.notify_queue,
        .queue_finish_action = finish_action.value_or(finish::FinishAction::Nothing),
        .power_actions_available = power_actions_available,
    };
}

std::expected<SettingsView, std::string> apply_settings_update(state::AppState& state, const SettingsUpdate& update) {
    using settings::MetadataSource;
    // Asked before the settings lock is taken, so that the lock isn't held during the query.
    const bool power = finish::power_actions_available();
    SettingsView view;
    scan::DestinationRules before;
    {
        // Held through the credential-store and file writes, so updates are
        // serialised and settings.json is never written twice at once.
        auto live = state.settings.lock();
        settings::Settings next = *live;
        // Taken before anything is replaced, because the old rules can't be worked out once `next`
        // has gone live. The active preset is locked here while the settings lock is held, so code
        // that needs both must keep to that order.
        before = scan::destination_rules(*live, *state.active_preset.lock());

        if (update.tmdb_api_key) {
            // A key that is empty after trimming is stored as none, which is how the user removes
            // it.
            auto trimmed = support::trim_unicode(*update.tmdb_api_key);
            next.tmdb_api_key = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
            next.tmdb_api_key_origin = settings::SecretOrigin::Known;
            // Removing the key while TMDb is chosen switches the choice to OMDb, unless another
            // key is still in effect.
            if (settings::chosen_source(next) == MetadataSource::Tmdb && !settings::effective_tmdb_api_key(next)) {
                next.metadata_provider = support::enum_name(MetadataSource::Omdb);
            }
        }
        // Another source's name was refused as the arguments were read.
        if (update.metadata_provider) {
            // Checked against `next`, which already has this update's key, so a new key and the
            // choice of TMDb can arrive together. Clearing the key and choosing TMDb in one update
            // is refused, and nothing is saved, unless another key is in effect.
            if (*update.metadata_provider == MetadataSource::Tmdb && !settings::effective_tmdb_api_key(next)) {
                return std::unexpected("TMDB needs your own API key — add one in Settings before choosing it.");
            }
            next.metadata_provider = support::enum_name(*update.metadata_provider);
        }
        set_if_given(next.preferred_language, update.preferred_language);
        // Any theme is stored as given; the page offers its three.
        if (update.theme) next.theme = update.theme->text;
        set_if_given(next.output_folder, update.output_folder);
        set_if_given(next.organise_into_library, update.organise_into_library);
        set_if_given(next.movies_library_folder, update.movies_library_folder);
        set_if_given(next.tv_library_folder, update.tv_library_folder);
        set_if_given(next.keep_original, update.keep_original);
        set_if_given(next.inspect_subtitles_on_scan, update.inspect_subtitles_on_scan);
        set_if_given(next.show_poster_artwork, update.show_poster_artwork);
        set_if_given(next.offline_mode, update.offline_mode);
        set_if_given(next.notify_queue, update.notify_queue);
        // Stored by name, the form that settings_view turns back into an action.
        if (update.queue_finish_action) {
            next.queue_finish_action = std::string(finish::finish_action_name(*update.queue_finish_action));
        }

        auto path = settings::settings_path();
        if (!path) return std::unexpected("could not determine the app settings directory");
        // The file gets its own version of the settings, while `next` remains the one that goes
        // live.
        settings::Settings to_save = settings::keep_stored_keys_out(credential_store(state), next);
        if (auto saved = settings::save_settings(*path, to_save); !saved) return std::unexpected(saved.error());

        // Only a saved update becomes live.
        settings::note_keys_kept_in_file(next, to_save);
        // This flag is kept apart from the settings, so it is set only after the save has
        // succeeded; otherwise a failed save would leave it out of step with them.
        settings::offline_flag().store(next.offline_mode);
        *live = std::move(next);
        // Built before the lock is released, so the answer shows this update and not a later one.
        view = settings_view(*live, power);
    }
    // The settings lock must be gone by now, since working out the new destinations takes the
    // locks it needs itself.
    emit_session_destinations(state, before);
    return view;
}

dispatch::Answered<SettingsView> get_settings(dispatch::CommandContext& context) {
    const bool power = finish::power_actions_available();
    // The temporary lock lasts until the view is built, so its fields come from one state of the
    // settings.
    return settings_view(*context.state.settings.lock(), power);
}

dispatch::Answered<SettingsView> update_settings(dispatch::CommandContext& context, const SettingsUpdate& update) {
    return apply_settings_update(context.state, update);
}

}  // namespace qb::commands
