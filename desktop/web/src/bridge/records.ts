// The records the native side sends: the answers of its commands and the
// payloads of its events, mostly with its own snake_case keys. The bridge
// and every feature folder read them from here. Those the native side binds
// are written into nativeCommands.ts from its bindings and re-exported here;
// this file adds what the page declares itself.

import type { NativeCommandMap } from "./nativeCommands";

export type {
  AppPreset,
  AppliedCompressPreset,
  AudioChoice,
  AudioTrackList,
  AudioTrackRow,
  BatchSettingsReply,
  CompressCommandView,
  CompressFileMeta,
  CompressStateView,
  EncodePresetListEntry,
  EncodeSettings,
  EnqueueEntry,
  FinishCountdown,
  HealthSummary,
  HistoryEntry,
  LanguageOption,
  PresetListEntry,
  SampleTestResult,
  SavedPresetEntry,
  SettingsView,
  SummaryRow,
} from "./nativeCommands";

type UpdateSettingsArgs = NativeCommandMap["update_settings"]["args"];

export interface TrackFlags {
  default?: boolean;
  forced?: boolean;
  hearing_impaired?: boolean;
  visual_impaired?: boolean;
  commentary?: boolean;
  original?: boolean;
}

export interface WordingDifference {
  time: string;
  original: string;
  copy: string;
}

// One track of a file. While the track is still being read only the first
// few fields are there and `scanning` is true.
export interface TrackView {
  track_index: number;
  track_type: "audio" | "subtitle";
  language: string;
  // The tool's own codec text, and the one name the page shows for it.
  codec: string;
  codec_name?: string;
  name: string;
  channels?: number | null;
  channel_layout?: string | null;
  scanning?: boolean;
  selector?: string;
  verdict?: string;
  confidence?: number;
  flags?: TrackFlags;
  action?: "keep" | "remove";
  pending?: boolean;
  evidence?: string[];
  is_image_based?: boolean;
  scanned?: boolean;
  verdict_from_label?: boolean;
  label_conflict?: boolean;
  unread_because?: "setting" | "removal" | null;
  duplicate_of?: number | null;
  wording_differences?: WordingDifference[];
  split_differently?: { times: string[]; compared: number; lines: number } | null;
  suggested_language?: { code: string; confidence: number } | null;
  sync_offset_ms?: number;
  replaced?: boolean;
  converted_from?: number;
  // The fields the user set on the track ("name", "language", "flag:{key}"),
  // and those of them a write leaves out because the track is removed.
  own_edits?: string[];
  unwritten_edits?: string[];
}

// A subtitle file beside a video ("Film.en.srt" beside "Film.mkv") that a
// write takes along beside the written file, without writing it in.
export interface SideFileView {
  path: string;
  name: string;
  language: string;
  flags: TrackFlags;
}

export interface RenameCandidate {
  tmdb_id: number | string | null;
  title: string;
  year: number | string | null;
  overview: string;
  poster_url: string | null;
  episode_title: string | null;
  // Set on the title read from the file name, picked where no lookup could
  // answer: it has no synopsis or poster to fetch.
  from_filename?: true;
}

export interface DiscRip {
  season: number | null;
  part: number | null;
  disc: number | null;
  title_index: number | null;
  role: string | null;
  episode: number | null;
  note: string | null;
  warning: string | null;
}

export interface RenameView {
  original_filename: string;
  guessed_query: string;
  year_hint: number | string | null;
  media_type: "movie" | "tv";
  candidates: RenameCandidate[];
  selected_index: number | null;
  new_filename: string;
  apply_rename: boolean;
  apply_container_title: boolean;
  move_to_library: boolean;
  error: string | null;
  provider?: string;
  disc_rip: DiscRip | null;
}

// One file of the session as the page holds it: the scanner's last record,
// with command answers merged into it field by field.
export interface SessionFileRecord {
  type: "file";
  path: string;
  container?: string;
  duration_ms?: number | null;
  tracks?: TrackView[];
  side_files?: SideFileView[];
  rename?: RenameView | null;
  destination_path?: string | null;
  library_note?: string | null;
  analyzing: boolean;
  error?: string | null;
}

export interface RenameReply {
  rename: RenameView;
  destination_path: string | null;
  library_note: string | null;
}

export interface TracksReply {
  tracks: TrackView[];
  // Sent where attaching or removing a track changes what is carried.
  side_files?: SideFileView[];
}

export interface TrackEditReply extends TracksReply {
  destination_path: string | null;
  library_note: string | null;
}

export interface SubtitleCue {
  start_ms: number;
  end_ms: number;
  text: string;
}

// A sample of a subtitle track's cues as the scan read them: the start as
// "hh:mm:ss" and the text, with the track's kind.
export interface SubtitleInspection {
  cues: { time_ms: number; time: string; text: string }[];
  current_kind: string;
  kind_options: string[];
}

export interface DestinationEntry {
  path: string;
  destination_path: string | null;
  library_note: string | null;
}

// The texts of the three settings the page chooses among.
export type MetadataSourceSetting = NonNullable<UpdateSettingsArgs["metadataProvider"]>;
export type ThemeSetting = NonNullable<UpdateSettingsArgs["theme"]>;
export type FinishActionSetting = NonNullable<UpdateSettingsArgs["queueFinishAction"]>;

// The camelCase keys a settings save may carry: those update_settings takes,
// of the types it takes, without the one it ignores.
export type SettingsChanges = {
  [K in Exclude<keyof UpdateSettingsArgs, "opensubtitlesApiKey">]?: NonNullable<UpdateSettingsArgs[K]>;
};

// The updater.

// A release the native side offered, with its handle for the install.
export interface UpdateRelease {
  rid: number;
  version: string;
  currentVersion: string;
  date: string;
  body: string;
  rawJson: unknown;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

// Compress and encode presets.

// The library health check.

export type HealthProblem = "default_audio" | "default_subtitle" | "duplicate_subtitles" | "commentary" | "name";

export interface HealthFinding {
  problem: HealthProblem;
  message: string;
  sure: boolean;
}

export interface HealthReport {
  path: string;
  findings: HealthFinding[];
  error: string | null;
}

// Subtitle sync.

export interface SyncCue {
  start_ms: number;
  end_ms: number;
  text: string;
}

export interface SyncSession {
  cues: SyncCue[];
  window: { start_ms: number; len_ms: number; lines: number };
  offset_ms: number;
  max_offset_ms: number;
  is_image_based: boolean;
  has_images: boolean;
  audio_stream: number | null;
  duration_ms: number;
  mime: string;
  section_count: number;
}

export interface SyncPicture {
  start_ms: number;
  end_ms: number;
  frame_width: number;
  frame_height: number;
  palette: string;
  objects: { x: number; y: number; width: number; height: number; pixels: string }[];
}

export interface ConvertProgress {
  done: number;
  total: number;
}
