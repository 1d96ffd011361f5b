// The native command table as the page sees it: each command's keys, their
// types, the type of its answer and the records the answers (and events)
// are made of. Written from the table and the records' bindings
// themselves; the command contract test (tests/commands) fails when this
// file differs and says how to write it anew. Don't edit it by hand.

import type { Channel } from "./bridge";

// A command that takes no arguments.
export type NoArgs = Record<never, never>;

export interface NativeCommandMap {
  add_external_subtitle_file: {
    args: { path: string; subtitlePath: string };
    result: TracksReply;
  };
  apply_compress_preset: {
    args: { presetId: string };
    result: AppliedCompressPreset;
  };
  apply_files: {
    args: { paths: string[]; keepOriginal: boolean };
    result: null;
  };
  apply_preset: {
    args: { id: string };
    result: null;
  };
  cancel_health_check: {
    args: NoArgs;
    result: null;
  };
  cancel_queue_file: {
    args: { path: string };
    result: null;
  };
  cancel_queue_finish: {
    args: NoArgs;
    result: null;
  };
  cancel_sample_test: {
    args: NoArgs;
    result: null;
  };
  clear_diagnostics_log: {
    args: NoArgs;
    result: null;
  };
  clear_files: {
    args: { paths: string[] };
    result: null;
  };
  clear_history: {
    args: NoArgs;
    result: null;
  };
  convert_subtitle_to_text: {
    args: { path: string; trackIndex: number; onProgress: Channel<ConvertProgress> };
    result: ConvertedTrackReply;
  };
  copy_track_choices: {
    args: { path: string; targets: string[] };
    result: Record<string, TrackEditReply>;
  };
  core_version: {
    args: NoArgs;
    result: string;
  };
  delete_encode_preset: {
    args: { id: string };
    result: boolean;
  };
  delete_preset: {
    args: { id: string };
    result: boolean;
  };
  dequeue_files: {
    args: { paths: string[] };
    result: null;
  };
  enqueue_files: {
    args: { paths: string[]; applyEdits: boolean };
    result: EnqueueEntry[];
  };
  export_all_encode_presets: {
    args: { path: string };
    result: number;
  };
  export_encode_preset: {
    args: { id: string; path: string };
    result: null;
  };
  export_preset: {
    args: { id: string; path: string };
    result: null;
  };
  fetch_candidate_overview: {
    args: { path: string; index: number };
    result: RenameOnlyReply;
  };
  get_active_preset: {
    args: NoArgs;
    result: AppPreset;
  };
  get_compress_audio_tracks: {
    args: { path: string };
    result: AudioTrackList;
  };
  get_compress_command: {
    args: { path: string };
    result: CompressCommandView;
  };
  get_compress_effective_settings: {
    args: { path: string };
    result: EncodeSettings;
  };
  get_compress_file_meta: {
    args: { path: string };
    result: CompressFileMeta;
  };
  get_compress_preview_frame: {
    args: { path: string; positionIndex: number };
    result: string;
  };
  get_compress_state: {
    args: NoArgs;
    result: CompressStateView;
  };
  get_compress_summary: {
    args: { path: string };
    result: SummaryRow[];
  };
  get_data_dir: {
    args: NoArgs;
    result: string | null;
  };
  get_default_encode_preset_id: {
    args: NoArgs;
    result: string | null;
  };
  get_diagnostics_log: {
    args: { maxLines?: number | null };
    result: string[];
  };
  get_file_size: {
    args: { path: string };
    result: number | null;
  };
  get_poster: {
    args: { url: string };
    result: string;
  };
  get_queue_finish: {
    args: NoArgs;
    result: FinishCountdown | null;
  };
  get_queue_running: {
    args: NoArgs;
    result: boolean;
  };
  get_sample_frame: {
    args: { path: string; frame: number; side: "before" | "after" };
    result: Uint8Array;
  };
  get_settings: {
    args: NoArgs;
    result: SettingsView;
  };
  get_startup_notices: {
    args: NoArgs;
    result: string[];
  };
  get_subtitle_cues_for_edit: {
    args: { path: string; trackIndex: number };
    result: SubtitleCuesReply;
  };
  get_sync_images: {
    args: { path: string; trackIndex: number; startMs: number; lenMs: number };
    result: SyncPicture[];
  };
  get_sync_session: {
    args: { path: string; trackIndex: number; section?: number | null };
    result: SyncSession;
  };
  import_encode_presets: {
    args: { path: string };
    result: SavedPresetEntry[];
  };
  import_preset: {
    args: { path: string };
    result: PresetListEntry;
  };
  inspect_subtitle_track: {
    args: { path: string; trackIndex: number };
    result: SubtitleInspection;
  };
  list_encode_presets: {
    args: NoArgs;
    result: EncodePresetListEntry[];
  };
  list_history: {
    args: NoArgs;
    result: HistoryEntry[];
  };
  list_languages: {
    args: NoArgs;
    result: LanguageOption[];
  };
  list_presets: {
    args: NoArgs;
    result: PresetListEntry[];
  };
  matching_files: {
    args: { path: string };
    result: MatchingFiles;
  };
  pause_queue: {
    args: NoArgs;
    result: boolean;
  };
  readable_subtitle_languages: {
    args: NoArgs;
    result: string[];
  };
  rematch_rename: {
    args: { path: string };
    result: RenameReply;
  };
  remove_file: {
    args: { path: string };
    result: null;
  };
  reorder_queue: {
    args: { newOrder: string[] };
    result: null;
  };
  reset_compress_override: {
    args: { path: string };
    result: null;
  };
  resume_queue: {
    args: NoArgs;
    result: null;
  };
  revert_compress_settings: {
    args: NoArgs;
    result: BatchSettingsReply;
  };
  run_health_check: {
    args: { folder: string };
    result: HealthSummary;
  };
  run_queue: {
    args: { paths: string[]; keepOriginal: boolean };
    result: null;
  };
  run_queue_finish_now: {
    args: NoArgs;
    result: null;
  };
  save_edited_subtitle: {
    args: { path: string; trackIndex: number; cues: SubtitleCue[] };
    result: TracksReply;
  };
  save_encode_preset: {
    args: { name: string };
    result: SavedPresetEntry;
  };
  save_preset: {
    args: { name: string; preset: AppPreset };
    result: PresetListEntry;
  };
  scan_file_tracks: {
    args: { path: string };
    result: ScannedTracksReply;
  };
  scan_files: {
    args: { paths: string[] };
    result: null;
  };
  scan_subtitle_track: {
    args: { path: string; trackIndex: number };
    result: TracksReply;
  };
  search_rename_candidates: {
    args: { path: string; query: string };
    result: RenameReply;
  };
  select_rename_candidate: {
    args: { path: string; index?: number | null };
    result: RenameReply;
  };
  set_compress_audio_override: {
    args: { path: string; trackIndex: number; choice?: AudioChoice | null };
    result: null;
  };
  set_default_encode_preset: {
    args: { id: string };
    result: null;
  };
  set_default_preset: {
    args: { id: string };
    result: null;
  };
  set_encode_preset_hidden: {
    args: { id: string; hidden: boolean };
    result: null;
  };
  set_subtitle_offset: {
    args: { path: string; trackIndex: number; offsetMs: number };
    result: TracksReply;
  };
  start_sync_preview: {
    args: { path: string; startMs: number; lenMs: number; token: string; channel: Channel };
    result: null;
  };
  stop_queue: {
    args: NoArgs;
    result: null;
  };
  stop_sync_preview: {
    args: { token: string };
    result: null;
  };
  test_encode_sample: {
    args: { path: string };
    result: SampleTestResult | null;
  };
  toggle_compress_encode: {
    args: { path: string; encodeEnabled: boolean };
    result: null;
  };
  update_active_preset: {
    args: { updates: Partial<AppPreset> };
    result: AppPreset;
  };
  update_compress_settings: {
    args: { scope: "batch" | "file"; path?: string | null; updates: EncodeSettings };
    result: BatchSettingsReply;
  };
  update_rename: {
    args: {
      path: string;
      newFilename?: string | null;
      applyRename?: boolean | null;
      applyContainerTitle?: boolean | null;
      moveToLibrary?: boolean | null;
    };
    result: RenameReply;
  };
  update_settings: {
    args: {
      tmdbApiKey?: string | null;
      metadataProvider?: "omdb" | "tmdb" | null;
      opensubtitlesApiKey?: string | null;
      preferredLanguage?: string | null;
      theme?: "light" | "dark" | "system" | null;
      outputFolder?: string | null;
      organiseIntoLibrary?: boolean | null;
      moviesLibraryFolder?: string | null;
      tvLibraryFolder?: string | null;
      keepOriginal?: boolean | null;
      inspectSubtitlesOnScan?: boolean | null;
      showPosterArtwork?: boolean | null;
      offlineMode?: boolean | null;
      notifyQueue?: boolean | null;
      queueFinishAction?: "nothing" | "sleep" | "shutdown" | null;
    };
    result: SettingsView;
  };
  update_track_field: {
    args: { path: string; trackIndex: number; field: string; value: unknown };
    result: TrackEditReply;
  };
}

export interface AppPreset {
  prefer_sdh_over_full: boolean;
  remove_other_languages: boolean;
  remove_commentary: boolean;
  keep_only_one_subtitle_per_language: boolean;
  remove_duplicate_subtitles: boolean;
  confidence_threshold: number;
  remove_alternate_audio: boolean;
  auto_container_title: boolean;
  naming_preset: string;
  movie_template: string;
  tv_template: string;
  movie_folder_template: string;
  tv_folder_template: string;
}

export interface AppliedCompressPreset {
  batch_settings: EncodeSettings;
  active_preset_id: string;
  preset_dirty: boolean;
}

export interface ApplyFileResult {
  path: string;
  ok: boolean;
  error: string | null;
  final_path: string | null;
  outcome: "written" | "failed" | "cancelled";
  unchanged?: true;
  not_written?: NotWrittenEdit[];
}

export interface AudioChoice {
  encoder: string;
  channels: string;
  bitrate: string;
  samplerate?: string;
  gain?: string;
  drc?: string;
}

export interface AudioTrackList {
  encode_enabled: boolean;
  queued: boolean;
  tracks: AudioTrackRow[];
}

export interface AudioTrackRow {
  track_index: number;
  number: number;
  language: string;
  title: string;
  role: string;
  codec: string;
  codec_name: string;
  channels: number;
  bitrate_kbps: number;
  status: "scanning" | "pending" | "keep" | "remove";
  preference: string;
  choice: AudioChoice;
  has_override: boolean;
  output: string | null;
  warnings: string[];
  error: string | null;
}

export interface BatchSettingsReply {
  batch_settings: EncodeSettings;
  preset_dirty: boolean;
}

export interface CompressCommandView {
  command: string;
  warnings: string[];
  estimated_size: string;
  settings_key: string;
}

export interface CompressFileMeta {
  video_codec: string | null;
  container: string;
  encode_enabled: boolean;
  has_override: boolean;
  audio_warning: boolean;
}

export interface CompressStateView {
  batch_settings: EncodeSettings;
  active_preset_id: string | null;
  preset_name: string;
  preset_dirty: boolean;
  default_preset_id: string;
  encoder_capabilities: Record<string, boolean>;
}

export interface ConvertProgress {
  done: number;
  total: number;
}

export interface ConvertedTrackReply {
  lines: number;
  track_index: number;
  tracks: SessionTrackView[];
}

export interface Destination {
  destination_path: string;
  library_note: string | null;
}

export interface DiscRip {
  disc: number | null;
  episode: number | null;
  note: string;
  part: number | null;
  role: "episode" | "play_all" | "extra";
  season: number;
  title_index: number;
  warning: string | null;
}

export interface EncodePresetListEntry {
  id: string;
  name: string;
  is_custom: boolean;
  group: string;
  description: string;
  hidden: boolean;
}

export type EncodeSettings = Record<string, unknown>;

export interface EnqueueEntry {
  path: string;
  ok: boolean;
  error: string | null;
}

export interface FileErrorView {
  analyzing: boolean;
  error: string;
  path: string;
  type: string;
}

export interface FinishCountdown {
  action: "nothing" | "sleep" | "shutdown";
  deadline_ms: number;
}

export interface HealthSummary {
  total: number;
  checked: number;
  cancelled: boolean;
}

export interface HistoryEntry {
  id: string;
  path: string;
  final_path: string | null;
  timestamp_ms: number;
  ok: boolean;
  cancelled: boolean;
  error: string | null;
  mode: string;
  encode_settings: EncodeSettings | null;
  duration_seconds: number;
}

export interface InspectorCue {
  time_ms: number;
  time: string;
  text: string;
}

export interface LanguageOption {
  code: string;
  name: string;
}

export interface MatchingFiles {
  to_change: string[];
  with_own_changes: string[];
}

export interface NotWrittenEdit {
  track_index: number;
  field: string;
  text: string;
}

export interface PresetListEntry {
  id: string;
  is_default: boolean;
  name: string;
  preset: AppPreset;
}

export interface RenameCandidate {
  episode_title: string | null;
  overview: string;
  poster_url: string | null;
  title: string;
  tmdb_id: string;
  year: number | null;
  from_filename?: true;
}

export interface RenameOnlyReply {
  rename: RenameView;
}

export interface RenameReply extends Destination {
  rename: RenameView;
}

export interface RenameView {
  apply_container_title: boolean;
  apply_rename: boolean;
  candidates: RenameCandidate[];
  disc_rip: DiscRip | null;
  error: string | null;
  guessed_query: string;
  media_type: string;
  move_to_library: boolean;
  new_filename: string;
  original_filename: string;
  provider: string | null;
  selected_index: number | null;
  year_hint: number | null;
}

export interface SampleTestResult {
  path: string;
  start_ms: number;
  len_ms: number;
  duration_ms: number;
  sample_bytes: number;
  encode_ms: number;
  whole_file_bytes: number;
  whole_file_encode_ms: number;
  source_bytes: number | null;
  frame_offsets_ms: number[];
  width: number | null;
  height: number | null;
  settings_key: string;
  notes: string[];
}

export interface SavedPresetEntry {
  id: string;
  is_custom: boolean;
  name: string;
}

export interface ScannedTracksReply {
  scanned: number;
  tracks: SessionTrackView[];
}

export interface ScanningTrackView {
  channel_layout: string | null;
  channels: number | null;
  codec: string;
  codec_name: string;
  language: string;
  name: string;
  scanning: boolean;
  track_index: number;
  track_type: "audio" | "subtitle";
}

export interface SessionTrackView extends TrackView {
  replaced?: true;
  replacement_written?: boolean;
  converted_from?: number;
  own_edits?: string[];
  unwritten_edits?: string[];
}

export interface SettingsView {
  tmdb_configured: boolean;
  tmdb_key_file: string | null;
  tmdb_available: boolean;
  metadata_provider: string;
  active_metadata_provider: "omdb" | "tmdb";
  lookup_service_available: boolean;
  opensubtitles_enabled: boolean;
  opensubtitles_configured: boolean;
  preferred_language: string;
  theme: string;
  output_folder: string;
  organise_into_library: boolean;
  movies_library_folder: string;
  tv_library_folder: string;
  keep_original: boolean;
  inspect_subtitles_on_scan: boolean;
  show_poster_artwork: boolean;
  offline_mode: boolean;
  notify_queue: boolean;
  queue_finish_action: "nothing" | "sleep" | "shutdown";
  power_actions_available: boolean;
}

export interface SideFileView {
  path: string;
  name: string;
  language: string;
  flags: TrackFlags;
}

export interface SplitDifferently {
  compared: number;
  lines: number;
  times: string[];
}

export interface SubtitleCue {
  start_ms: number;
  end_ms: number;
  text: string;
}

export interface SubtitleCuesReply {
  cues: SubtitleCue[];
}

export interface SubtitleInspection {
  cues: InspectorCue[];
  current_kind: string;
  kind_options: string[];
}

export interface SuggestedLanguage {
  code: string;
  confidence: number;
}

export type SummaryRow = [string, string];

export interface SyncPicture {
  start_ms: number;
  end_ms: number;
  frame_width: number;
  frame_height: number;
  palette: string;
  objects: SyncPictureObject[];
}

export interface SyncPictureObject {
  x: number;
  y: number;
  width: number;
  height: number;
  pixels: string;
}

export interface SyncSession {
  cues: SubtitleCue[];
  window: SyncWindow;
  offset_ms: number;
  max_offset_ms: number;
  is_image_based: boolean;
  has_images: boolean;
  audio_stream: number | null;
  duration_ms: number;
  mime: string;
  section_count: number;
}

export interface SyncWindow {
  start_ms: number;
  len_ms: number;
  lines: number;
}

export interface TrackEditReply extends TracksReply, Destination {}

export interface TrackFlags {
  default: boolean;
  forced: boolean;
  hearing_impaired: boolean;
  visual_impaired: boolean;
  commentary: boolean;
  original: boolean;
}

export interface TrackView {
  action: "keep" | "remove";
  channel_layout: string | null;
  channels: number | null;
  codec: string;
  codec_name: string;
  confidence: number;
  duplicate_of: number | null;
  evidence: string[];
  flags: TrackFlags;
  is_image_based: boolean;
  label_conflict: boolean;
  language: string;
  name: string;
  pending: boolean;
  scanned: boolean;
  selector: string;
  split_differently: SplitDifferently | null;
  suggested_language: SuggestedLanguage | null;
  sync_offset_ms: number;
  track_index: number;
  track_type: "audio" | "subtitle";
  unread_because: "setting" | "removal" | null;
  verdict: string;
  verdict_from_label: boolean;
  wording_differences: WordingDifference[];
}

export interface TracksReply {
  tracks: SessionTrackView[];
  side_files?: SideFileView[];
}

export interface WordingDifference {
  copy: string;
  original: string;
  time: string;
}
