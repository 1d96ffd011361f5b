// The commands and events the page uses, by name, with their arguments and
// results, and the typed ways to call and follow them.

import type {
  AppPreset,
  DestinationEntry,
  EncodeSettings,
  RenameReply,
  SessionFileRecord,
  SettingsView,
  SubtitleCue,
  TrackEditReply,
  TrackView,
  TracksReply,
} from "./records";
import type { Channel, UnlistenFn } from "./bridge";
import type { HealthReport } from "../tools/healthCheck";

type Nullable<T> = { [K in keyof T]: T[K] | null };

export interface CommandMap {
  core_version: { args: Record<string, never>; result: string };
  get_settings: { args: Record<string, never>; result: SettingsView };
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
    args: { path: string } & Nullable<{ newFilename: string; applyRename: boolean; applyContainerTitle: boolean; moveToLibrary: boolean }>;
    result: RenameReply;
  };
  select_rename_candidate: { args: { path: string; index: number | null }; result: RenameReply };
  search_rename_candidates: { args: { path: string; query: string }; result: RenameReply };
  rematch_rename: { args: { path: string }; result: RenameReply };
  fetch_candidate_overview: { args: { path: string; index: number }; result: RenameReply };

  update_track_field: { args: { path: string; trackIndex: number; field: string; value: unknown }; result: TrackEditReply };
  add_external_subtitle_file: { args: { path: string; subtitlePath: string }; result: TracksReply };
  scan_subtitle_track: { args: { path: string; trackIndex: number }; result: TracksReply };
  scan_file_tracks: { args: { path: string }; result: TracksReply };
  get_subtitle_cues_for_edit: { args: { path: string; trackIndex: number }; result: { cues: SubtitleCue[] } };
  save_edited_subtitle: { args: { path: string; trackIndex: number; cues: SubtitleCue[] }; result: TracksReply };
  set_subtitle_offset: { args: { path: string; trackIndex: number; offsetMs: number }; result: TracksReply };
  matching_files: { args: { path: string }; result: { to_change: string[]; with_own_changes: string[] } };
  copy_track_choices: { args: { path: string; targets: string[] }; result: Record<string, TrackEditReply> };
  convert_subtitle_to_text: {
    args: { path: string; trackIndex: number; onProgress: Channel<ConvertProgress> };
    result: { tracks: TrackView[]; track_index: number };
  };
  readable_subtitle_languages: { args: Record<string, never>; result: string[] };

  apply_files: { args: { paths: string[]; keepOriginal: boolean }; result: null };
  enqueue_files: { args: { paths: string[]; applyEdits: boolean }; result: unknown };

  "shell:dialog.open": { args: OpenDialogOptions; result: string | string[] | null };

  list_languages: { args: Record<string, never>; result: LanguageEntry[] };
  run_health_check: { args: { folder: string }; result: HealthSummary };
  cancel_health_check: { args: Record<string, never>; result: null };

  get_active_preset: { args: Record<string, never>; result: AppPreset };
  update_active_preset: { args: { updates: Partial<AppPreset> }; result: AppPreset };

  update_compress_settings: {
    args: { scope: "batch" | "file"; path: string | null; updates: EncodeSettings };
    result: { batch_settings: EncodeSettings; preset_dirty: boolean };
  };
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

// One file's outcome of an apply.
export interface ApplyFileResult {
  path: string;
  ok: boolean;
  error: string | null;
  final_path: string | null;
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

export interface EventMap {
  "health:started": { folder: string; total: number };
  "health:file": { checked: number; total: number; report: HealthReport | null };
  "health:done": HealthSummary;
  "scan:file-result": SessionFileRecord;
  "scan:done": { skipped: string[] };
  "session:file-rewritten": { path: string; final_path: string };
  "session:destinations": DestinationEntry[];
  "apply:file-result": ApplyFileResult;
  "apply:done": Record<string, never> | null;
  "shell:drag-drop": DragDropEvent;
}

export type EventName = keyof EventMap;

// What the page needs of the bridge: calls and events. The page's bridge
// is one; tests hand in a scripted one.
export interface BridgeLike {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): UnlistenFn;
}

export function call<K extends CommandName>(bridge: BridgeLike, cmd: K, args: CommandArgs<K>): Promise<CommandResult<K>> {
  return bridge.invoke<CommandResult<K>>(cmd, args as Record<string, unknown>);
}

export function follow<E extends EventName>(bridge: BridgeLike, event: E, handler: (payload: EventMap[E]) => void): UnlistenFn {
  return bridge.listen<EventMap[E]>(event, handler);
}
