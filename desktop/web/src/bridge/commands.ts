// The commands and events the page uses, by name, with their arguments and
// results, and the typed ways to call and follow them.

import type {
  AppPreset,
  AudioChoice,
  AudioTrackList,
  CompressCommandView,
  CompressFileMeta,
  CompressStateView,
  DestinationEntry,
  DownloadEvent,
  EncodePresetListEntry,
  EncodeSettings,
  HealthReport,
  HistoryEntry,
  RenameReply,
  SampleTestResult,
  SavedPresetEntry,
  SessionFileRecord,
  SettingsView,
  SubtitleCue,
  SubtitleInspection,
  SummaryRow,
  SyncPicture,
  SyncSession,
  TrackEditReply,
  TrackView,
  TracksReply,
  UpdateRelease,
} from "./records";
import type { Channel, UnlistenFn } from "./bridge";

// A command that takes no arguments.
type NoArgs = Record<never, never>;

type Nullable<T> = { [K in keyof T]: T[K] | null };

export interface CommandMap {
  core_version: { args: NoArgs; result: string };
  get_settings: { args: NoArgs; result: SettingsView };
  update_settings: {
    args: Nullable<{
      tmdbApiKey: string;
      metadataProvider: string;
      preferredLanguage: string;
      theme: string;
      outputFolder: string;
      organiseIntoLibrary: boolean;
      moviesLibraryFolder: string;
      tvLibraryFolder: string;
      keepOriginal: boolean;
      inspectSubtitlesOnScan: boolean;
      showPosterArtwork: boolean;
      offlineMode: boolean;
      notifyQueue: boolean;
      queueFinishAction: string;
    }>;
    result: SettingsView;
  };

  scan_files: { args: { paths: string[] }; result: null };
  clear_files: { args: { paths: string[] }; result: null };
  remove_file: { args: { path: string }; result: null };

  update_rename: {
    args: { path: string } & Nullable<{
      newFilename: string;
      applyRename: boolean;
      applyContainerTitle: boolean;
      moveToLibrary: boolean;
    }>;
    result: RenameReply;
  };
  select_rename_candidate: { args: { path: string; index: number | null }; result: RenameReply };
  search_rename_candidates: { args: { path: string; query: string }; result: RenameReply };
  rematch_rename: { args: { path: string }; result: RenameReply };
  fetch_candidate_overview: { args: { path: string; index: number }; result: RenameReply };
  // The poster as a data URL.
  get_poster: { args: { url: string }; result: string };

  update_track_field: {
    args: { path: string; trackIndex: number; field: string; value: unknown };
    result: TrackEditReply;
  };
  add_external_subtitle_file: { args: { path: string; subtitlePath: string }; result: TracksReply };
  scan_subtitle_track: { args: { path: string; trackIndex: number }; result: TracksReply };
  scan_file_tracks: { args: { path: string }; result: TracksReply };
  get_subtitle_cues_for_edit: { args: { path: string; trackIndex: number }; result: { cues: SubtitleCue[] } };
  save_edited_subtitle: { args: { path: string; trackIndex: number; cues: SubtitleCue[] }; result: TracksReply };
  inspect_subtitle_track: { args: { path: string; trackIndex: number }; result: SubtitleInspection };
  set_subtitle_offset: { args: { path: string; trackIndex: number; offsetMs: number }; result: TracksReply };
  matching_files: { args: { path: string }; result: { to_change: string[]; with_own_changes: string[] } };
  copy_track_choices: { args: { path: string; targets: string[] }; result: Record<string, TrackEditReply> };
  convert_subtitle_to_text: {
    args: { path: string; trackIndex: number; onProgress: Channel<ConvertProgress> };
    result: { tracks: TrackView[]; track_index: number };
  };
  readable_subtitle_languages: { args: NoArgs; result: string[] };

  apply_files: { args: { paths: string[]; keepOriginal: boolean }; result: null };

  "shell:dialog.open": { args: OpenDialogOptions; result: string | string[] | null };
  "shell:dialog.save": { args: SaveDialogOptions; result: string | null };
  "shell:app.version": { args: NoArgs; result: string };
  "shell:opener.reveal_item_in_dir": { args: { path: string }; result: null };

  list_languages: { args: NoArgs; result: LanguageEntry[] };
  run_health_check: { args: { folder: string }; result: HealthSummary };
  cancel_health_check: { args: NoArgs; result: null };

  get_active_preset: { args: NoArgs; result: AppPreset };
  update_active_preset: { args: { updates: Partial<AppPreset> }; result: AppPreset };

  update_compress_settings: {
    args: { scope: "batch" | "file"; path: string | null; updates: EncodeSettings };
    result: { batch_settings: EncodeSettings; preset_dirty: boolean };
  };
  get_compress_state: { args: NoArgs; result: CompressStateView };
  apply_compress_preset: {
    args: { presetId: string };
    result: { batch_settings: EncodeSettings; active_preset_id: string | null; preset_dirty: boolean };
  };
  list_encode_presets: { args: NoArgs; result: EncodePresetListEntry[] };
  save_encode_preset: { args: { name: string }; result: SavedPresetEntry };
  delete_encode_preset: { args: { id: string }; result: boolean };
  set_default_encode_preset: { args: { id: string }; result: null };
  set_encode_preset_hidden: { args: { id: string; hidden: boolean }; result: null };
  export_encode_preset: { args: { id: string; path: string }; result: null };
  export_all_encode_presets: { args: { path: string }; result: number };
  import_encode_presets: { args: { path: string }; result: SavedPresetEntry[] };
  get_compress_file_meta: { args: { path: string }; result: CompressFileMeta };
  get_compress_effective_settings: { args: { path: string }; result: EncodeSettings };
  revert_compress_settings: { args: NoArgs; result: { batch_settings: EncodeSettings; preset_dirty: boolean } };
  toggle_compress_encode: { args: { path: string; encodeEnabled: boolean }; result: null };
  reset_compress_override: { args: { path: string }; result: null };
  get_compress_summary: { args: { path: string }; result: SummaryRow[] };
  get_compress_command: { args: { path: string }; result: CompressCommandView };
  // A "data:image/jpeg;base64," URL.
  get_compress_preview_frame: { args: { path: string; positionIndex: number }; result: string };
  get_compress_audio_tracks: { args: { path: string }; result: AudioTrackList };
  set_compress_audio_override: { args: { path: string; trackIndex: number; choice: AudioChoice | null }; result: null };
  // Null when the test was cancelled.
  test_encode_sample: { args: { path: string }; result: SampleTestResult | null };
  cancel_sample_test: { args: NoArgs; result: null };
  // The PNG file's bytes.
  get_sample_frame: { args: { path: string; frame: number; side: "before" | "after" }; result: Uint8Array };

  list_history: { args: NoArgs; result: HistoryEntry[] };
  clear_history: { args: NoArgs; result: null };
  get_diagnostics_log: { args: { maxLines?: number }; result: string[] };
  clear_diagnostics_log: { args: NoArgs; result: null };
  get_data_dir: { args: NoArgs; result: string | null };

  enqueue_files: { args: { paths: string[]; applyEdits: boolean }; result: EnqueueEntry[] };
  run_queue: { args: { paths: string[]; keepOriginal: boolean }; result: null };
  cancel_queue_file: { args: { path: string }; result: null };
  dequeue_files: { args: { paths: string[] }; result: null };
  reorder_queue: { args: { newOrder: string[] }; result: null };
  pause_queue: { args: NoArgs; result: boolean };
  resume_queue: { args: NoArgs; result: null };
  get_queue_running: { args: NoArgs; result: boolean };
  get_file_size: { args: { path: string }; result: number | null };
  get_queue_finish: { args: NoArgs; result: FinishCountdown | null };
  cancel_queue_finish: { args: NoArgs; result: null };
  run_queue_finish_now: { args: NoArgs; result: null };

  // Commands no page code reads the result of yet: give a result its type
  // when the page starts to use it.
  apply_preset: { args: { id: string }; result: unknown };
  delete_preset: { args: { id: string }; result: unknown };
  export_preset: { args: { id: string; path: string }; result: unknown };
  get_default_encode_preset_id: { args: NoArgs; result: unknown };
  get_sync_images: {
    args: { path: string; trackIndex: number; startMs: number; lenMs: number };
    result: SyncPicture[];
  };
  get_sync_session: { args: { path: string; trackIndex: number; section?: number }; result: SyncSession };
  import_preset: { args: { path: string }; result: unknown };
  list_presets: { args: NoArgs; result: unknown };
  save_preset: { args: { name: string; preset: unknown }; result: unknown };
  set_default_preset: { args: { id: string }; result: unknown };
  start_sync_preview: {
    args: { path: string; startMs: number; lenMs: number; token: string; channel: Channel };
    result: null;
  };
  stop_queue: { args: NoArgs; result: unknown };
  stop_sync_preview: { args: { token: string }; result: null };

  "shell:updater.check": { args: NoArgs; result: UpdateRelease | null };
  "shell:updater.download_and_install": { args: { rid: number; onEvent: Channel<DownloadEvent> }; result: null };
  "shell:process.restart": { args: NoArgs; result: null };
  "shell:window.destroy": { args: NoArgs; result: null };
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple: boolean;
  directory: boolean;
  filters: DialogFilter[];
}

export interface SaveDialogOptions {
  defaultPath: string;
  filters: DialogFilter[];
}

// One file's outcome of an apply.
export interface ApplyFileResult {
  path: string;
  ok: boolean;
  error: string | null;
  final_path: string | null;
  // The file was applied before and nothing has changed since: nothing was
  // written, and final_path is where the earlier apply put it.
  unchanged?: boolean;
  // What the user set that the write left out (a name on a track that is
  // removed, an attached file still waiting for Keep or Remove), one
  // sentence each; absent when everything was written.
  not_written?: NotWrittenEdit[];
}

export interface NotWrittenEdit {
  track_index: number;
  // "name", "language", "flag:{name}", or "track" for an attached file.
  field: string;
  text: string;
}

// One path's answer to enqueue_files.
export interface EnqueueEntry {
  path: string;
  ok: boolean;
  error: string | null;
}

// A running encode's progress; the numbers are null until the encoder
// reports them.
export interface QueueProgress {
  path: string;
  pass_index?: number;
  pass_count?: number;
  percent: number | null;
  overall_percent: number | null;
  fps: number | null;
  speed?: number | null;
  eta_seconds: number | null;
}

export interface QueueFileDone {
  path: string;
  ok: boolean;
  cancelled: boolean;
  error: string | null;
  final_path: string | null;
}

// The pending sleep or shutdown after a queue run and when it happens, in
// milliseconds since the Unix epoch.
export interface FinishCountdown {
  action: "sleep" | "shutdown";
  deadline_ms: number;
}

// The window's drag and drop: "enter" and "drop" carry the paths, "over"
// and "drop" the position.
export interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number };
}

export interface ConvertProgress {
  done: number;
  total: number;
}

export interface LanguageEntry {
  code: string;
  name: string;
}

// The end of a library health check: its result and its "health:done" event.
export interface HealthSummary {
  total: number;
  checked: number;
  cancelled: boolean;
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]["args"];
export type CommandResult<K extends CommandName> = CommandMap[K]["result"];

// An input a scan left out, and why ("missing", "permission denied",
// "empty folder", "not a video", …).
export interface SkippedInput {
  path: string;
  reason: string;
}

export interface EventMap {
  "health:started": { folder: string; total: number };
  "health:file": { checked: number; total: number; report: HealthReport | null };
  "health:done": HealthSummary;
  "scan:file-result": SessionFileRecord;
  "scan:done": { skipped: string[]; skipped_reasons?: SkippedInput[] };
  "session:file-rewritten": { path: string; final_path: string };
  "session:destinations": DestinationEntry[];
  "apply:file-result": ApplyFileResult;
  "apply:done": Record<string, never> | null;
  "compress:sample-progress": { path: string; percent: number | null };
  "shell:drag-drop": DragDropEvent;
  "queue:progress": QueueProgress;
  "queue:file-done": QueueFileDone;
  "queue:done": Record<string, never> | null;
  "queue:notice": { message: string };
  "queue:finish-action": FinishCountdown;
  "queue:finish-action-ended": { performed: boolean; action?: string } | null;
  "app:close-requested": Record<string, never> | null;
}

export type EventName = keyof EventMap;

// What the page needs of the bridge: calls and events. The page's bridge
// is one; tests hand in a scripted one.
export interface BridgeLike {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): UnlistenFn;
  // Calls `handler` each time the connection is back after it was lost;
  // a bridge that never loses one need not have it.
  onReconnect?(handler: () => void): UnlistenFn;
}

export function call<K extends CommandName>(
  bridge: BridgeLike,
  cmd: K,
  args: CommandArgs<K>,
): Promise<CommandResult<K>> {
  return bridge.invoke<CommandResult<K>>(cmd, args as Record<string, unknown>);
}

export function follow<E extends EventName>(
  bridge: BridgeLike,
  event: E,
  handler: (payload: EventMap[E]) => void,
): UnlistenFn {
  return bridge.listen<EventMap[E]>(event, handler);
}

// Calls `handler` each time the connection is back after it was lost (the
// events sent meanwhile never arrived, so what a view reads when it starts
// it reads again here), until the returned function is called.
export function followReconnect(bridge: BridgeLike, handler: () => void): UnlistenFn {
  return bridge.onReconnect?.(handler) ?? (() => {});
}
