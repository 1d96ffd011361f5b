// Every command the native side answers, with the arguments it takes and
// the result it gives. The argument keys and kinds are those of the native
// command table; a result typed unknown is one no page code reads yet (give
// it its type when the page starts to use it).

import type { Channel } from "./bridge";

type NoArgs = Record<never, never>;

export interface Commands {
  add_external_subtitle_file: { args: { path: string; subtitlePath: string }; result: unknown };
  apply_compress_preset: { args: { presetId: string }; result: unknown };
  apply_files: { args: { paths: string[]; keepOriginal: boolean }; result: unknown };
  apply_preset: { args: { id: string }; result: unknown };
  cancel_health_check: { args: NoArgs; result: unknown };
  cancel_queue_file: { args: { path: string }; result: unknown };
  cancel_queue_finish: { args: NoArgs; result: unknown };
  cancel_sample_test: { args: NoArgs; result: unknown };
  clear_diagnostics_log: { args: NoArgs; result: null };
  clear_files: { args: { paths: string[] }; result: unknown };
  clear_history: { args: NoArgs; result: null };
  convert_subtitle_to_text: { args: { path: string; trackIndex: number; onProgress: Channel }; result: unknown };
  copy_track_choices: { args: { path: string; targets: string[] }; result: unknown };
  core_version: { args: NoArgs; result: string };
  delete_encode_preset: { args: { id: string }; result: unknown };
  delete_preset: { args: { id: string }; result: unknown };
  dequeue_files: { args: { paths: string[] }; result: unknown };
  enqueue_files: { args: { paths: string[]; applyEdits: boolean }; result: unknown };
  export_all_encode_presets: { args: { path: string }; result: unknown };
  export_encode_preset: { args: { id: string; path: string }; result: unknown };
  export_preset: { args: { id: string; path: string }; result: unknown };
  fetch_candidate_overview: { args: { path: string; index: number }; result: unknown };
  get_active_preset: { args: NoArgs; result: unknown };
  get_compress_audio_tracks: { args: { path: string }; result: unknown };
  get_compress_command: { args: { path: string }; result: unknown };
  get_compress_effective_settings: { args: { path: string }; result: unknown };
  get_compress_file_meta: { args: { path: string }; result: unknown };
  get_compress_preview_frame: { args: { path: string; positionIndex: number }; result: unknown };
  get_compress_state: { args: NoArgs; result: unknown };
  get_compress_summary: { args: { path: string }; result: unknown };
  get_data_dir: { args: NoArgs; result: string | null };
  get_default_encode_preset_id: { args: NoArgs; result: unknown };
  get_diagnostics_log: { args: { maxLines?: number }; result: string[] };
  get_file_size: { args: { path: string }; result: unknown };
  get_poster: { args: { url: string }; result: unknown };
  get_queue_finish: { args: NoArgs; result: unknown };
  get_queue_running: { args: NoArgs; result: unknown };
  get_sample_frame: { args: { path: string; frame: number; side: string }; result: unknown };
  get_settings: { args: NoArgs; result: unknown };
  get_subtitle_cues_for_edit: { args: { path: string; trackIndex: number }; result: unknown };
  get_sync_images: { args: { path: string; trackIndex: number; startMs: number; lenMs: number }; result: unknown };
  get_sync_session: { args: { path: string; trackIndex: number; section?: number }; result: unknown };
  import_encode_presets: { args: { path: string }; result: unknown };
  import_preset: { args: { path: string }; result: unknown };
  inspect_subtitle_track: { args: { path: string; trackIndex: number }; result: unknown };
  list_encode_presets: { args: NoArgs; result: unknown };
  list_history: { args: NoArgs; result: unknown[] };
  list_languages: { args: NoArgs; result: unknown };
  list_presets: { args: NoArgs; result: unknown };
  matching_files: { args: { path: string }; result: unknown };
  pause_queue: { args: NoArgs; result: unknown };
  readable_subtitle_languages: { args: NoArgs; result: unknown };
  rematch_rename: { args: { path: string }; result: unknown };
  remove_file: { args: { path: string }; result: unknown };
  reorder_queue: { args: { newOrder: string[] }; result: unknown };
  reset_compress_override: { args: { path: string }; result: unknown };
  resume_queue: { args: NoArgs; result: unknown };
  revert_compress_settings: { args: NoArgs; result: unknown };
  run_health_check: { args: { folder: string }; result: unknown };
  run_queue: { args: { paths: string[]; keepOriginal: boolean }; result: unknown };
  run_queue_finish_now: { args: NoArgs; result: unknown };
  save_edited_subtitle: { args: { path: string; trackIndex: number; cues: unknown }; result: unknown };
  save_encode_preset: { args: { name: string }; result: unknown };
  save_preset: { args: { name: string; preset: unknown }; result: unknown };
  scan_file_tracks: { args: { path: string }; result: unknown };
  scan_files: { args: { paths: string[] }; result: unknown };
  scan_subtitle_track: { args: { path: string; trackIndex: number }; result: unknown };
  search_rename_candidates: { args: { path: string; query: string }; result: unknown };
  select_rename_candidate: { args: { path: string; index?: number }; result: unknown };
  set_compress_audio_override: { args: { path: string; trackIndex: number; choice: unknown }; result: unknown };
  set_default_encode_preset: { args: { id: string }; result: unknown };
  set_default_preset: { args: { id: string }; result: unknown };
  set_encode_preset_hidden: { args: { id: string; hidden: boolean }; result: unknown };
  set_subtitle_offset: { args: { path: string; trackIndex: number; offsetMs: number }; result: unknown };
  start_sync_preview: { args: { path: string; startMs: number; lenMs: number; token: string; channel: Channel }; result: unknown };
  stop_queue: { args: NoArgs; result: unknown };
  stop_sync_preview: { args: { token: string }; result: unknown };
  test_encode_sample: { args: { path: string }; result: unknown };
  toggle_compress_encode: { args: { path: string; encodeEnabled: boolean }; result: unknown };
  update_active_preset: { args: { updates: Record<string, unknown> }; result: unknown };
  update_compress_settings: { args: { scope: string; path?: string; updates: Record<string, unknown> }; result: unknown };
  update_rename: { args: { path: string; newFilename?: string; applyRename?: boolean; applyContainerTitle?: boolean; moveToLibrary?: boolean }; result: unknown };
  update_settings: { args: { tmdbApiKey?: string; metadataProvider?: string; opensubtitlesApiKey?: string; preferredLanguage?: string; theme?: string; outputFolder?: string; organiseIntoLibrary?: boolean; moviesLibraryFolder?: string; tvLibraryFolder?: string; keepOriginal?: boolean; inspectSubtitlesOnScan?: boolean; showPosterArtwork?: boolean; offlineMode?: boolean; notifyQueue?: boolean; queueFinishAction?: string }; result: unknown };
  update_track_field: { args: { path: string; trackIndex: number; field: string; value: unknown }; result: unknown };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];
