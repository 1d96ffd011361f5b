/*
 * Builds the table that ties each command name the page sends to the native handler that carries
 * it out, and lists the record shapes that reach the page only through events. An entry joins a
 * name, the place its handler runs, the handler itself and, where it takes parameters, pairs of a
 * page argument name and the struct member that receives it. The handlers live in the included
 * command headers, so no command's work is done here. Both functions build a new vector on each
 * call and keep no state between calls. A new command needs its header included above and one
 * entry in the table; a record sent only in an event needs a line in event_records.
 */
#include "desktop/native/commands/command_table.h"

#include "core/media/track_view.h"
#include "core/subtitles/picture_to_text.h"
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
using dispatch::PathArgs;
using Settings = commands::SettingsUpdate;
using UpdateCompress = commands::UpdateCompressSettingsArgs;
// The usual choice in the table below, used by all entries but two. Work that can take long, such
// as apply_files, which goes through its whole list of files before it answers, belongs here and
// not on the thread that made the call.
constexpr dispatch::RunOn task = dispatch::RunOn::Task;
// Used by copy_track_choices and matching_files alone. A handler bound this way occupies the
// calling thread until it returns, so moving another entry here is only reasonable when its work
// is short.
constexpr dispatch::RunOn sync = dispatch::RunOn::CallingThread;

}  // namespace

// The quoted argument names are the page's camelCase keys and the member pointers are the native
// side. For apply_files, "keepOriginal" lands in ApplyFilesArgs::keep_original and "paths" in
// ApplyFilesArgs::paths. The compiler catches a renamed member but not a misspelt key, since the
// key is only a string. A third argument to arg, such as "AudioChoice" or "SubtitleCue[]", is the
// page's type written out by hand, and has to be kept in step with what the handler reads.
// Commands whose sole argument is a path share PathArgs. Names ascend alphabetically within each
// group, so a new entry goes in its sorted place.
std::vector<CommandEntry> command_table() {
    // clang-format off
    return {
        // Application: settings, data folder, diagnostics log, history, languages.
        bind_args("clear_diagnostics_log", task, commands::clear_diagnostics_log),
        bind_args("clear_history", task, commands::clear_history),
        bind_args("core_version", task, commands::core_version),
        bind_args("get_data_dir", task, commands::get_data_dir),
        bind_args("get_diagnostics_log", task, commands::get_diagnostics_log,
                  arg("maxLines", &GetDiagnosticsLogArgs::max_lines)),
        bind_args("get_file_size", task, commands::get_file_size, arg("path", &PathArgs::path)),
        bind_args("get_settings", task, commands::get_settings),
        bind_args("get_startup_notices", task, commands::get_startup_notices),
        bind_args("list_history", task, commands::list_history),
        bind_args("list_languages", task, commands::list_languages),
        bind_args("update_settings", task, commands::update_settings,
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
             arg("queueFinishAction", &Settings::queue_finish_action)),

        // Subtitles.
        bind_args("add_external_subtitle_file", task, commands::add_external_subtitle_file,
                  arg("path", &AddExternalSubtitleFileArgs::path),
                  arg("subtitlePath", &AddExternalSubtitleFileArgs::subtitle_path)),
        bind_args("convert_subtitle_to_text", task, commands::convert_subtitle_to_text, arg("path", &ConvertSubtitleToTextArgs::path),
                  arg("trackIndex", &ConvertSubtitleToTextArgs::track_index),
                  dispatch::channel_of<subtitles::ConvertProgress>("onProgress", &ConvertSubtitleToTextArgs::on_progress)),
        bind_args("get_subtitle_cues_for_edit", task, commands::get_subtitle_cues_for_edit,
                  arg("path", &GetSubtitleCuesForEditArgs::path),
                  arg("trackIndex", &GetSubtitleCuesForEditArgs::track_index)),
        bind_args("get_sync_images", task, commands::get_sync_images,
                  arg("path", &GetSyncImagesArgs::path), arg("trackIndex", &GetSyncImagesArgs::track_index),
                  arg("startMs", &GetSyncImagesArgs::start_ms), arg("lenMs", &GetSyncImagesArgs::len_ms)),
        bind_args("get_sync_session", task, commands::get_sync_session,
                  arg("path", &GetSyncSessionArgs::path), arg("trackIndex", &GetSyncSessionArgs::track_index),
                  arg("section", &GetSyncSessionArgs::section)),
        bind_args("readable_subtitle_languages", task, commands::readable_subtitle_languages),
        bind_args("save_edited_subtitle", task, commands::save_edited_subtitle,
                  arg("path", &SaveEditedSubtitleArgs::path), arg("trackIndex", &SaveEditedSubtitleArgs::track_index),
                  arg("cues", &SaveEditedSubtitleArgs::cues, "SubtitleCue[]")),
        bind_args("set_subtitle_offset", task, commands::set_subtitle_offset,
                  arg("path", &SetSubtitleOffsetArgs::path), arg("trackIndex", &SetSubtitleOffsetArgs::track_index),
                  arg("offsetMs", &SetSubtitleOffsetArgs::offset_ms)),
        bind_args("start_sync_preview", task, commands::start_sync_preview,
                  arg("path", &StartSyncPreviewArgs::path), arg("startMs", &StartSyncPreviewArgs::start_ms),
                  arg("lenMs", &StartSyncPreviewArgs::len_ms), arg("token", &StartSyncPreviewArgs::token),
                  arg("channel", &StartSyncPreviewArgs::channel)),
        bind_args("stop_sync_preview", task, commands::stop_sync_preview,
                  arg("token", &StopSyncPreviewArgs::token)),

        // Scanning and track commands.
        bind_args("copy_track_choices", sync, commands::copy_track_choices,
                  arg("path", &CopyTrackChoicesArgs::path), arg("targets", &CopyTrackChoicesArgs::targets)),
        bind_args("inspect_subtitle_track", task, commands::inspect_subtitle_track,
                  arg("path", &InspectSubtitleTrackArgs::path),
                  arg("trackIndex", &InspectSubtitleTrackArgs::track_index)),
        bind_args("matching_files", sync, commands::matching_files, arg("path", &PathArgs::path)),
        bind_args("scan_file_tracks", task, commands::scan_file_tracks, arg("path", &PathArgs::path)),
        bind_args("scan_files", task, commands::scan_files, arg("paths", &ScanFilesArgs::paths)),
        bind_args("scan_subtitle_track", task, commands::scan_subtitle_track,
                  arg("path", &ScanSubtitleTrackArgs::path), arg("trackIndex", &ScanSubtitleTrackArgs::track_index)),
        bind_args("update_track_field", task, commands::update_track_field,
                  arg("path", &UpdateTrackFieldArgs::path), arg("trackIndex", &UpdateTrackFieldArgs::track_index),
                  arg("field", &UpdateTrackFieldArgs::field), arg("value", &UpdateTrackFieldArgs::value, "unknown")),

        // Applying edits, library and health check.
        bind_args("apply_files", task, commands::apply_files, arg("paths", &ApplyFilesArgs::paths),
                  arg("keepOriginal", &ApplyFilesArgs::keep_original)),
        bind_args("cancel_health_check", task, commands::cancel_health_check),
        bind_args("clear_files", task, commands::clear_files, arg("paths", &ClearFilesArgs::paths)),
        bind_args("remove_file", task, commands::remove_file, arg("path", &PathArgs::path)),
        bind_args("run_health_check", task, commands::run_health_check,
                  arg("folder", &RunHealthCheckArgs::folder)),

        // Naming & Tracks presets.
        bind_args("apply_preset", task, commands::apply_preset, arg("id", &ApplyPresetArgs::id)),
        bind_args("delete_preset", task, commands::delete_preset, arg("id", &DeletePresetArgs::id)),
        bind_args("export_preset", task, commands::export_preset, arg("id", &ExportPresetArgs::id),
                  arg("path", &ExportPresetArgs::path)),
        bind_args("get_active_preset", task, commands::get_active_preset),
        bind_args("import_preset", task, commands::import_preset, arg("path", &PathArgs::path)),
        bind_args("list_presets", task, commands::list_presets),
        bind_args("save_preset", task, commands::save_preset, arg("name", &SavePresetArgs::name),
                  arg("preset", &SavePresetArgs::preset, "AppPreset")),
        bind_args("set_default_preset", task, commands::set_default_preset,
                  arg("id", &SetDefaultPresetArgs::id)),
        bind_args("update_active_preset", task, commands::update_active_preset,
                  arg("updates", &UpdateActivePresetArgs::updates, "Partial<AppPreset>")),

        // Title lookup and renaming.
        bind_args("fetch_candidate_overview", task, commands::fetch_candidate_overview,
                  arg("path", &FetchCandidateOverviewArgs::path), arg("index", &FetchCandidateOverviewArgs::index)),
        bind_args("get_poster", task, commands::get_poster, arg("url", &GetPosterArgs::url)),
        bind_args("rematch_rename", task, commands::rematch_rename, arg("path", &PathArgs::path)),
        bind_args("search_rename_candidates", task, commands::search_rename_candidates,
                  arg("path", &SearchRenameCandidatesArgs::path), arg("query", &SearchRenameCandidatesArgs::query)),
        bind_args("select_rename_candidate", task, commands::select_rename_candidate,
                  arg("path", &SelectRenameCandidateArgs::path), arg("index", &SelectRenameCandidateArgs::index)),
        bind_args("update_rename", task, commands::update_rename, arg("path", &UpdateRenameArgs::path),
                  arg("newFilename", &UpdateRenameArgs::new_filename),
                  arg("applyRename", &UpdateRenameArgs::apply_rename),
                  arg("applyContainerTitle", &UpdateRenameArgs::apply_container_title),
                  arg("moveToLibrary", &UpdateRenameArgs::move_to_library)),

        // Encode presets.
        bind_args("delete_encode_preset", task, commands::delete_encode_preset,
                  arg("id", &DeleteEncodePresetArgs::id)),
        bind_args("export_all_encode_presets", task, commands::export_all_encode_presets,
                  arg("path", &PathArgs::path)),
        bind_args("export_encode_preset", task, commands::export_encode_preset,
                  arg("id", &ExportEncodePresetArgs::id), arg("path", &ExportEncodePresetArgs::path)),
        bind_args("get_default_encode_preset_id", task, commands::get_default_encode_preset_id),
        bind_args("import_encode_presets", task, commands::import_encode_presets,
                  arg("path", &PathArgs::path)),
        bind_args("list_encode_presets", task, commands::list_encode_presets),
        bind_args("save_encode_preset", task, commands::save_encode_preset,
                  arg("name", &SaveEncodePresetArgs::name)),
        bind_args("set_default_encode_preset", task, commands::set_default_encode_preset,
                  arg("id", &SetDefaultEncodePresetArgs::id)),
        bind_args("set_encode_preset_hidden", task, commands::set_encode_preset_hidden,
                  arg("id", &SetEncodePresetHiddenArgs::id), arg("hidden", &SetEncodePresetHiddenArgs::hidden)),

        // Compress commands and sample encodes.
        bind_args("apply_compress_preset", task, commands::apply_compress_preset, arg("presetId", &ApplyCompressPresetArgs::preset_id)),
        bind_args("cancel_sample_test", task, commands::cancel_sample_test),
        bind_args("get_compress_audio_tracks", task, commands::get_compress_audio_tracks,
                  arg("path", &PathArgs::path)),
        bind_args("get_compress_command", task, commands::get_compress_command,
                  arg("path", &PathArgs::path)),
        bind_args("get_compress_effective_settings", task, commands::get_compress_effective_settings,
                  arg("path", &PathArgs::path)),
        bind_args("get_compress_file_meta", task, commands::get_compress_file_meta,
                  arg("path", &PathArgs::path)),
        bind_args("get_compress_preview_frame", task, commands::get_compress_preview_frame,
                  arg("path", &GetCompressPreviewFrameArgs::path),
                  arg("positionIndex", &GetCompressPreviewFrameArgs::position_index)),
        bind_args("get_compress_state", task, commands::get_compress_state),
        bind_args("get_compress_summary", task, commands::get_compress_summary,
                  arg("path", &PathArgs::path)),
        bind_args("get_sample_frame", task, commands::get_sample_frame,
                  arg("path", &GetSampleFrameArgs::path), arg("frame", &GetSampleFrameArgs::frame),
                  arg("side", &GetSampleFrameArgs::side, "\"before\" | \"after\"")),
        bind_args("reset_compress_override", task, commands::reset_compress_override,
                  arg("path", &PathArgs::path)),
        bind_args("revert_compress_settings", task, commands::revert_compress_settings),
        bind_args("set_compress_audio_override", task, commands::set_compress_audio_override,
                  arg("path", &SetCompressAudioOverrideArgs::path),
                  arg("trackIndex", &SetCompressAudioOverrideArgs::track_index),
                  arg("choice", &SetCompressAudioOverrideArgs::choice, "AudioChoice")),
        bind_args("test_encode_sample", task, commands::test_encode_sample,
                  arg("path", &PathArgs::path)),
        bind_args("toggle_compress_encode", task, commands::toggle_compress_encode,
                  arg("path", &ToggleCompressEncodeArgs::path),
                  arg("encodeEnabled", &ToggleCompressEncodeArgs::encode_enabled)),
        bind_args("update_compress_settings", task, commands::update_compress_settings, arg("scope", &UpdateCompress::scope),
             arg("path", &UpdateCompress::path), arg("updates", &UpdateCompress::updates, "EncodeSettings")),

        // The queue and its finish action.
        bind_args("cancel_queue_file", task, commands::cancel_queue_file, arg("path", &PathArgs::path)),
        bind_args("cancel_queue_finish", task, commands::cancel_queue_finish),
        bind_args("dequeue_files", task, commands::dequeue_files, arg("paths", &DequeueFilesArgs::paths)),
        bind_args("enqueue_files", task, commands::enqueue_files,
                  arg("paths", &EnqueueFilesArgs::paths), arg("applyEdits", &EnqueueFilesArgs::apply_edits)),
        bind_args("get_queue_finish", task, commands::get_queue_finish),
        bind_args("get_queue_running", task, commands::get_queue_running),
        bind_args("pause_queue", task, commands::pause_queue),
        bind_args("reorder_queue", task, commands::reorder_queue,
                  arg("newOrder", &ReorderQueueArgs::new_order)),
        bind_args("resume_queue", task, commands::resume_queue),
        bind_args("run_queue", task, commands::run_queue, arg("paths", &RunQueueArgs::paths),
                  arg("keepOriginal", &RunQueueArgs::keep_original)),
        bind_args("run_queue_finish_now", task, commands::run_queue_finish_now),
        bind_args("stop_queue", task, commands::stop_queue),
    };
    // clang-format on
}

// Shapes are made from the types alone, with no instance needed. ApplyFileResult shows why the
// list exists: apply_files answers void, so its table entry says nothing of the record that
// "apply:file-result" carries. The keys come from the json_keys overload beside the struct, so a
// field added to the struct stays unknown to the page until it is added there too. Fields given
// with key_if_set, such as "unchanged", can be absent from a sent record, while those given with
// key are its fixed part.
std::vector<support::JsonShape> event_records() {
    return {support::json_shape<media::ScanningTrackView>(), support::json_shape<media::FileErrorView>(),
            support::json_shape<ApplyFileResult>()};
}

}  // namespace qb::commands
