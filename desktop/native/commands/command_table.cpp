#include "desktop/native/commands/command_table.h"

#include "desktop/native/commands/apply_commands.h"
#include "desktop/native/commands/compress_audio_commands.h"
#include "desktop/native/commands/compress_commands.h"
#include "desktop/native/commands/compress_view_commands.h"
#include "desktop/native/commands/core_commands.h"
#include "desktop/native/commands/data_folder_commands.h"
#include "desktop/native/commands/encode_preset_commands.h"
#include "desktop/native/commands/finish_commands.h"
#include "desktop/native/commands/health_commands.h"
#include "desktop/native/commands/lookup_commands.h"
#include "desktop/native/commands/poster_commands.h"
#include "desktop/native/commands/preset_commands.h"
#include "desktop/native/commands/queue_commands.h"
#include "desktop/native/commands/rename_commands.h"
#include "desktop/native/commands/sample_commands.h"
#include "desktop/native/commands/scan_commands.h"
#include "desktop/native/commands/settings_commands.h"
#include "desktop/native/commands/subtitle_commands.h"
#include "desktop/native/commands/sync_commands.h"
#include "desktop/native/commands/track_copy_commands.h"
#include "desktop/native/commands/track_edit_commands.h"
#include "desktop/native/commands/track_scan_commands.h"
#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

namespace {

using dispatch::arg;
using dispatch::bind_args;
using dispatch::CommandEntry;
using Settings = commands::SettingsUpdate;
using UpdateCompress = commands::UpdateCompressSettingsArgs;
using enum dispatch::ArgKind;
constexpr dispatch::RunOn task = dispatch::RunOn::task;
constexpr dispatch::RunOn sync = dispatch::RunOn::calling_thread;

}  // namespace

std::vector<CommandEntry> command_table() {
    // clang-format off
    return {
        // Application: settings, data folder, diagnostics log, history, languages.
        {"clear_diagnostics_log", task, {}, commands::clear_diagnostics_log, "null"},
        {"clear_history", task, {}, commands::clear_history, "null"},
        {"core_version", task, {}, commands::core_version, "string"},
        {"get_data_dir", task, {}, commands::get_data_dir, "string | null"},
        {"get_diagnostics_log", task, {{"maxLines", optional_unsigned_integer}}, commands::get_diagnostics_log, "string[]"},
        {"get_file_size", task, {{"path", text}}, commands::get_file_size, "number | null"},
        {"get_settings", task, {}, commands::get_settings, "SettingsView"},
        {"list_history", task, {}, commands::list_history, "HistoryEntry[]"},
        {"list_languages", task, {}, commands::list_languages, "LanguageEntry[]"},
        bind_args("update_settings", task, "SettingsView", commands::update_settings,
             arg("tmdbApiKey", &Settings::tmdb_api_key), arg("metadataProvider", &Settings::metadata_provider),
             arg("opensubtitlesApiKey", &Settings::opensubtitles_api_key),
             arg("preferredLanguage", &Settings::preferred_language), arg("theme", &Settings::theme),
             arg("outputFolder", &Settings::output_folder),
             arg("organiseIntoLibrary", &Settings::organise_into_library),
             arg("moviesLibraryFolder", &Settings::movies_library_folder),
             arg("tvLibraryFolder", &Settings::tv_library_folder), arg("keepOriginal", &Settings::keep_original),
             arg("inspectSubtitlesOnScan", &Settings::inspect_subtitles_on_scan),
             arg("showPosterArtwork", &Settings::show_poster_artwork), arg("offlineMode", &Settings::offline_mode),
             arg("notifyQueue", &Settings::notify_queue),
             // The page keeps the choice as a plain text; a wrong one is refused in words of its own.
             arg("queueFinishAction", &Settings::queue_finish_action, "string")),

        // Subtitles.
        {"add_external_subtitle_file", task, {{"path", text}, {"subtitlePath", text}},
         commands::add_external_subtitle_file, "TracksReply"},
        {"convert_subtitle_to_text", task,
         {{"path", text}, {"trackIndex", signed_integer}, {"onProgress", channel, "Channel<ConvertProgress>"}},
         commands::convert_subtitle_to_text, "{ tracks: TrackView[]; track_index: number }"},
        {"get_subtitle_cues_for_edit", task, {{"path", text}, {"trackIndex", signed_integer}},
         commands::get_subtitle_cues_for_edit, "{ cues: SubtitleCue[] }"},
        {"get_sync_images", task,
         {{"path", text}, {"trackIndex", signed_integer}, {"startMs", signed_integer}, {"lenMs", signed_integer}},
         commands::get_sync_images, "SyncPicture[]"},
        {"get_sync_session", task,
         {{"path", text}, {"trackIndex", signed_integer}, {"section", optional_unsigned_integer}},
         commands::get_sync_session, "SyncSession"},
        {"readable_subtitle_languages", task, {}, commands::readable_subtitle_languages, "string[]"},
        {"save_edited_subtitle", task, {{"path", text}, {"trackIndex", signed_integer}, {"cues", json_value, "SubtitleCue[]"}},
         commands::save_edited_subtitle, "TracksReply"},
        {"set_subtitle_offset", task, {{"path", text}, {"trackIndex", signed_integer}, {"offsetMs", signed_integer}},
         commands::set_subtitle_offset, "TracksReply"},
        {"start_sync_preview", task,
         {{"path", text}, {"startMs", signed_integer}, {"lenMs", signed_integer}, {"token", text},
          {"channel", channel}},
         commands::start_sync_preview, "null"},
        {"stop_sync_preview", task, {{"token", text}}, commands::stop_sync_preview, "null"},

        // Scanning and track commands.
        {"copy_track_choices", sync, {{"path", text}, {"targets", text_list}}, commands::copy_track_choices, "Record<string, TrackEditReply>"},
        {"inspect_subtitle_track", task, {{"path", text}, {"trackIndex", signed_integer}},
         commands::inspect_subtitle_track, "SubtitleInspection"},
        {"matching_files", sync, {{"path", text}}, commands::matching_files, "{ to_change: string[]; with_own_changes: string[] }"},
        {"scan_file_tracks", task, {{"path", text}}, commands::scan_file_tracks, "TracksReply"},
        {"scan_files", task, {{"paths", text_list}}, commands::scan_files, "null"},
        {"scan_subtitle_track", task, {{"path", text}, {"trackIndex", signed_integer}},
         commands::scan_subtitle_track, "TracksReply"},
        {"update_track_field", task,
         {{"path", text}, {"trackIndex", signed_integer}, {"field", text}, {"value", json_value, "unknown"}},
         commands::update_track_field, "TrackEditReply"},

        // Applying edits, library and health check.
        {"apply_files", task, {{"paths", text_list}, {"keepOriginal", boolean}}, commands::apply_files, "null"},
        {"cancel_health_check", task, {}, commands::cancel_health_check, "null"},
        {"clear_files", task, {{"paths", text_list}}, commands::clear_files, "null"},
        {"remove_file", task, {{"path", text}}, commands::remove_file, "null"},
        {"run_health_check", task, {{"folder", text}}, commands::run_health_check, "HealthSummary"},

        // Naming & Tracks presets.
        {"apply_preset", task, {{"id", text}}, commands::apply_preset, "null"},
        {"delete_preset", task, {{"id", text}}, commands::delete_preset, "boolean"},
        {"export_preset", task, {{"id", text}, {"path", text}}, commands::export_preset, "null"},
        {"get_active_preset", task, {}, commands::get_active_preset, "AppPreset"},
        {"import_preset", task, {{"path", text}}, commands::import_preset, "PresetListEntry"},
        {"list_presets", task, {}, commands::list_presets, "PresetListEntry[]"},
        {"save_preset", task, {{"name", text}, {"preset", json_value, "AppPreset"}}, commands::save_preset, "PresetListEntry"},
        {"set_default_preset", task, {{"id", text}}, commands::set_default_preset, "null"},
        {"update_active_preset", task, {{"updates", json_object, "Partial<AppPreset>"}}, commands::update_active_preset, "AppPreset"},

        // Title lookup and renaming.
        {"fetch_candidate_overview", task, {{"path", text}, {"index", unsigned_integer}},
         commands::fetch_candidate_overview, "RenameReply"},
        {"get_poster", task, {{"url", text}}, commands::get_poster, "string"},
        {"rematch_rename", task, {{"path", text}}, commands::rematch_rename, "RenameReply"},
        {"search_rename_candidates", task, {{"path", text}, {"query", text}},
         commands::search_rename_candidates, "RenameReply"},
        {"select_rename_candidate", task, {{"path", text}, {"index", optional_unsigned_integer}},
         commands::select_rename_candidate, "RenameReply"},
        {"update_rename", task,
         {{"path", text}, {"newFilename", optional_text}, {"applyRename", optional_boolean},
          {"applyContainerTitle", optional_boolean}, {"moveToLibrary", optional_boolean}},
         commands::update_rename, "RenameReply"},

        // Encode presets.
        {"delete_encode_preset", task, {{"id", text}}, commands::delete_encode_preset, "boolean"},
        {"export_all_encode_presets", task, {{"path", text}}, commands::export_all_encode_presets, "number"},
        {"export_encode_preset", task, {{"id", text}, {"path", text}}, commands::export_encode_preset, "null"},
        {"get_default_encode_preset_id", task, {}, commands::get_default_encode_preset_id, "string | null"},
        {"import_encode_presets", task, {{"path", text}}, commands::import_encode_presets, "SavedPresetEntry[]"},
        {"list_encode_presets", task, {}, commands::list_encode_presets, "EncodePresetListEntry[]"},
        {"save_encode_preset", task, {{"name", text}}, commands::save_encode_preset, "SavedPresetEntry"},
        {"set_default_encode_preset", task, {{"id", text}}, commands::set_default_encode_preset, "null"},
        {"set_encode_preset_hidden", task, {{"id", text}, {"hidden", boolean}}, commands::set_encode_preset_hidden, "null"},

        // Compress commands and sample encodes.
        {"apply_compress_preset", task, {{"presetId", text}}, commands::apply_compress_preset, "{ batch_settings: EncodeSettings; active_preset_id: string | null; preset_dirty: boolean }"},
        {"cancel_sample_test", task, {}, commands::cancel_sample_test, "null"},
        {"get_compress_audio_tracks", task, {{"path", text}}, commands::get_compress_audio_tracks, "AudioTrackList"},
        {"get_compress_command", task, {{"path", text}}, commands::get_compress_command, "CompressCommandView"},
        {"get_compress_effective_settings", task, {{"path", text}}, commands::get_compress_effective_settings, "EncodeSettings"},
        {"get_compress_file_meta", task, {{"path", text}}, commands::get_compress_file_meta, "CompressFileMeta"},
        {"get_compress_preview_frame", task, {{"path", text}, {"positionIndex", unsigned_integer}},
         commands::get_compress_preview_frame, "string"},
        {"get_compress_state", task, {}, commands::get_compress_state, "CompressStateView"},
        {"get_compress_summary", task, {{"path", text}}, commands::get_compress_summary, "SummaryRow[]"},
        {"get_sample_frame", task, {{"path", text}, {"frame", unsigned_integer}, {"side", text, "\"before\" | \"after\""}},
         commands::get_sample_frame, "Uint8Array"},
        {"reset_compress_override", task, {{"path", text}}, commands::reset_compress_override, "null"},
        {"revert_compress_settings", task, {}, commands::revert_compress_settings, "{ batch_settings: EncodeSettings; preset_dirty: boolean }"},
        {"set_compress_audio_override", task,
         {{"path", text}, {"trackIndex", signed_integer}, {"choice", optional_json_value, "AudioChoice"}},
         commands::set_compress_audio_override, "null"},
        {"test_encode_sample", task, {{"path", text}}, commands::test_encode_sample, "SampleTestResult | null"},
        {"toggle_compress_encode", task, {{"path", text}, {"encodeEnabled", boolean}}, commands::toggle_compress_encode, "null"},
        bind_args("update_compress_settings", task, "{ batch_settings: EncodeSettings; preset_dirty: boolean }",
             commands::update_compress_settings, arg("scope", &UpdateCompress::scope),
             arg("path", &UpdateCompress::path), arg("updates", &UpdateCompress::updates, "EncodeSettings")),

        // The queue and its finish action.
        {"cancel_queue_file", task, {{"path", text}}, commands::cancel_queue_file, "null"},
        {"cancel_queue_finish", task, {}, commands::cancel_queue_finish, "null"},
        {"dequeue_files", task, {{"paths", text_list}}, commands::dequeue_files, "null"},
        {"enqueue_files", task, {{"paths", text_list}, {"applyEdits", boolean}}, commands::enqueue_files, "EnqueueEntry[]"},
        {"get_queue_finish", task, {}, commands::get_queue_finish, "FinishCountdown | null"},
        {"get_queue_running", task, {}, commands::get_queue_running, "boolean"},
        {"pause_queue", task, {}, commands::pause_queue, "boolean"},
        {"reorder_queue", task, {{"newOrder", text_list}}, commands::reorder_queue, "null"},
        {"resume_queue", task, {}, commands::resume_queue, "null"},
        {"run_queue", task, {{"paths", text_list}, {"keepOriginal", boolean}}, commands::run_queue, "null"},
        {"run_queue_finish_now", task, {}, commands::run_queue_finish_now, "null"},
        {"stop_queue", task, {}, commands::stop_queue, "null"},
    };
    // clang-format on
}

}  // namespace qb::commands
