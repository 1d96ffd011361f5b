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

namespace qb::commands {

namespace {

using dispatch::CommandEntry;
using enum dispatch::ArgKind;
constexpr dispatch::RunOn task = dispatch::RunOn::task;
constexpr dispatch::RunOn sync = dispatch::RunOn::calling_thread;

}  // namespace

std::vector<CommandEntry> command_table() {
    // clang-format off
    return {
        // Application: settings, data folder, diagnostics log, history, languages.
        {"clear_diagnostics_log", task, {}, commands::clear_diagnostics_log},
        {"clear_history", task, {}, commands::clear_history},
        {"core_version", task, {}, commands::core_version},
        {"get_data_dir", task, {}, commands::get_data_dir},
        {"get_diagnostics_log", task, {{"maxLines", optional_unsigned_integer}}, commands::get_diagnostics_log},
        {"get_file_size", task, {{"path", text}}, commands::get_file_size},
        {"get_settings", task, {}, commands::get_settings},
        {"list_history", task, {}, commands::list_history},
        {"list_languages", task, {}, commands::list_languages},
        {"update_settings", task,
         {{"tmdbApiKey", optional_text}, {"metadataProvider", optional_text},
          {"opensubtitlesApiKey", optional_text}, {"preferredLanguage", optional_text},
          {"theme", optional_text}, {"outputFolder", optional_text},
          {"organiseIntoLibrary", optional_boolean}, {"moviesLibraryFolder", optional_text},
          {"tvLibraryFolder", optional_text}, {"keepOriginal", optional_boolean},
          {"inspectSubtitlesOnScan", optional_boolean}, {"showPosterArtwork", optional_boolean},
          {"offlineMode", optional_boolean}, {"notifyQueue", optional_boolean},
          {"queueFinishAction", optional_text}},
         commands::update_settings},

        // Subtitles.
        {"add_external_subtitle_file", task, {{"path", text}, {"subtitlePath", text}},
         commands::add_external_subtitle_file},
        {"convert_subtitle_to_text", task,
         {{"path", text}, {"trackIndex", signed_integer}, {"onProgress", channel}},
         commands::convert_subtitle_to_text},
        {"get_subtitle_cues_for_edit", task, {{"path", text}, {"trackIndex", signed_integer}},
         commands::get_subtitle_cues_for_edit},
        {"get_sync_images", task,
         {{"path", text}, {"trackIndex", signed_integer}, {"startMs", signed_integer}, {"lenMs", signed_integer}},
         commands::get_sync_images},
        {"get_sync_session", task,
         {{"path", text}, {"trackIndex", signed_integer}, {"section", optional_unsigned_integer}},
         commands::get_sync_session},
        {"readable_subtitle_languages", task, {}, commands::readable_subtitle_languages},
        {"save_edited_subtitle", task, {{"path", text}, {"trackIndex", signed_integer}, {"cues", json_value}},
         commands::save_edited_subtitle},
        {"set_subtitle_offset", task, {{"path", text}, {"trackIndex", signed_integer}, {"offsetMs", signed_integer}},
         commands::set_subtitle_offset},
        {"start_sync_preview", task,
         {{"path", text}, {"startMs", signed_integer}, {"lenMs", signed_integer}, {"token", text},
          {"channel", channel}},
         commands::start_sync_preview},
        {"stop_sync_preview", task, {{"token", text}}, commands::stop_sync_preview},

        // Scanning and track commands.
        {"copy_track_choices", sync, {{"path", text}, {"targets", text_list}}, commands::copy_track_choices},
        {"inspect_subtitle_track", task, {{"path", text}, {"trackIndex", signed_integer}},
         commands::inspect_subtitle_track},
        {"matching_files", sync, {{"path", text}}, commands::matching_files},
        {"scan_file_tracks", task, {{"path", text}}, commands::scan_file_tracks},
        {"scan_files", task, {{"paths", text_list}}, commands::scan_files},
        {"scan_subtitle_track", task, {{"path", text}, {"trackIndex", signed_integer}},
         commands::scan_subtitle_track},
        {"update_track_field", task,
         {{"path", text}, {"trackIndex", signed_integer}, {"field", text}, {"value", json_value}},
         commands::update_track_field},

        // Applying edits, library and health check.
        {"apply_files", task, {{"paths", text_list}, {"keepOriginal", boolean}}, commands::apply_files},
        {"cancel_health_check", task, {}, commands::cancel_health_check},
        {"clear_files", task, {{"paths", text_list}}, commands::clear_files},
        {"remove_file", task, {{"path", text}}, commands::remove_file},
        {"run_health_check", task, {{"folder", text}}, commands::run_health_check},

        // Naming & Tracks presets.
        {"apply_preset", task, {{"id", text}}, commands::apply_preset},
        {"delete_preset", task, {{"id", text}}, commands::delete_preset},
        {"export_preset", task, {{"id", text}, {"path", text}}, commands::export_preset},
        {"get_active_preset", task, {}, commands::get_active_preset},
        {"import_preset", task, {{"path", text}}, commands::import_preset},
        {"list_presets", task, {}, commands::list_presets},
        {"save_preset", task, {{"name", text}, {"preset", json_value}}, commands::save_preset},
        {"set_default_preset", task, {{"id", text}}, commands::set_default_preset},
        {"update_active_preset", task, {{"updates", json_object}}, commands::update_active_preset},

        // Title lookup and renaming.
        {"fetch_candidate_overview", task, {{"path", text}, {"index", unsigned_integer}},
         commands::fetch_candidate_overview},
        {"get_poster", task, {{"url", text}}, commands::get_poster},
        {"rematch_rename", task, {{"path", text}}, commands::rematch_rename},
        {"search_rename_candidates", task, {{"path", text}, {"query", text}},
         commands::search_rename_candidates},
        {"select_rename_candidate", task, {{"path", text}, {"index", optional_unsigned_integer}},
         commands::select_rename_candidate},
        {"update_rename", task,
         {{"path", text}, {"newFilename", optional_text}, {"applyRename", optional_boolean},
          {"applyContainerTitle", optional_boolean}, {"moveToLibrary", optional_boolean}},
         commands::update_rename},

        // Encode presets.
        {"delete_encode_preset", task, {{"id", text}}, commands::delete_encode_preset},
        {"export_all_encode_presets", task, {{"path", text}}, commands::export_all_encode_presets},
        {"export_encode_preset", task, {{"id", text}, {"path", text}}, commands::export_encode_preset},
        {"get_default_encode_preset_id", task, {}, commands::get_default_encode_preset_id},
        {"import_encode_presets", task, {{"path", text}}, commands::import_encode_presets},
        {"list_encode_presets", task, {}, commands::list_encode_presets},
        {"save_encode_preset", task, {{"name", text}}, commands::save_encode_preset},
        {"set_default_encode_preset", task, {{"id", text}}, commands::set_default_encode_preset},
        {"set_encode_preset_hidden", task, {{"id", text}, {"hidden", boolean}}, commands::set_encode_preset_hidden},

        // Compress commands and sample encodes.
        {"apply_compress_preset", task, {{"presetId", text}}, commands::apply_compress_preset},
        {"cancel_sample_test", task, {}, commands::cancel_sample_test},
        {"get_compress_audio_tracks", task, {{"path", text}}, commands::get_compress_audio_tracks},
        {"get_compress_command", task, {{"path", text}}, commands::get_compress_command},
        {"get_compress_effective_settings", task, {{"path", text}}, commands::get_compress_effective_settings},
        {"get_compress_file_meta", task, {{"path", text}}, commands::get_compress_file_meta},
        {"get_compress_preview_frame", task, {{"path", text}, {"positionIndex", unsigned_integer}},
         commands::get_compress_preview_frame},
        {"get_compress_state", task, {}, commands::get_compress_state},
        {"get_compress_summary", task, {{"path", text}}, commands::get_compress_summary},
        {"get_sample_frame", task, {{"path", text}, {"frame", unsigned_integer}, {"side", text}},
         commands::get_sample_frame},
        {"reset_compress_override", task, {{"path", text}}, commands::reset_compress_override},
        {"revert_compress_settings", task, {}, commands::revert_compress_settings},
        {"set_compress_audio_override", task,
         {{"path", text}, {"trackIndex", signed_integer}, {"choice", optional_json_value}},
         commands::set_compress_audio_override},
        {"test_encode_sample", task, {{"path", text}}, commands::test_encode_sample},
        {"toggle_compress_encode", task, {{"path", text}, {"encodeEnabled", boolean}}, commands::toggle_compress_encode},
        {"update_compress_settings", task,
         {{"scope", text}, {"path", optional_text}, {"updates", json_object}}, commands::update_compress_settings},

        // The queue and its finish action.
        {"cancel_queue_file", task, {{"path", text}}, commands::cancel_queue_file},
        {"cancel_queue_finish", task, {}, commands::cancel_queue_finish},
        {"dequeue_files", task, {{"paths", text_list}}, commands::dequeue_files},
        {"enqueue_files", task, {{"paths", text_list}, {"applyEdits", boolean}}, commands::enqueue_files},
        {"get_queue_finish", task, {}, commands::get_queue_finish},
        {"get_queue_running", task, {}, commands::get_queue_running},
        {"pause_queue", task, {}, commands::pause_queue},
        {"reorder_queue", task, {{"newOrder", text_list}}, commands::reorder_queue},
        {"resume_queue", task, {}, commands::resume_queue},
        {"run_queue", task, {{"paths", text_list}, {"keepOriginal", boolean}}, commands::run_queue},
        {"run_queue_finish_now", task, {}, commands::run_queue_finish_now},
        {"stop_queue", task, {}, commands::stop_queue},
    };
    // clang-format on
}

}  // namespace qb::commands
