// The records the native side sends: the answers of its commands and the
// payloads of its events, mostly with its own snake_case keys. The bridge
// and every feature folder read them from here. Those the native side binds
// are written into nativeCommands.ts from its bindings and re-exported here;
// this file adds what the page declares itself.

import type {
  Destination,
  NativeCommandMap,
  RenameView,
  ScanningTrackView,
  SessionTrackView,
  SideFileView,
} from "./nativeCommands";

export type {
  AppPreset,
  ApplyFileResult,
  AppliedCompressPreset,
  AudioChoice,
  AudioTrackList,
  AudioTrackRow,
  BatchSettingsReply,
  CompressCommandView,
  CompressFileMeta,
  CompressStateView,
  ConvertProgress,
  ConvertedTrackReply,
  Destination,
  DiscRip,
  EncodePresetListEntry,
  EncodeSettings,
  EnqueueEntry,
  FileErrorView,
  FinishCountdown,
  HealthSummary,
  HistoryEntry,
  InspectorCue,
  LanguageOption,
  MatchingFiles,
  NotWrittenEdit,
  PresetListEntry,
  RenameCandidate,
  RenameOnlyReply,
  RenameReply,
  RenameView,
  SampleTestResult,
  SavedPresetEntry,
  ScannedTracksReply,
  ScanningTrackView,
  SessionTrackView,
  SettingsView,
  SideFileView,
  SplitDifferently,
  SubtitleCue,
  SubtitleCuesReply,
  SubtitleInspection,
  SuggestedLanguage,
  SummaryRow,
  SyncPicture,
  SyncPictureObject,
  SyncSession,
  SyncWindow,
  TrackEditReply,
  TrackFlags,
  TracksReply,
  WordingDifference,
} from "./nativeCommands";

type UpdateSettingsArgs = NativeCommandMap["update_settings"]["args"];

// What the scan's placeholder of a track has: the keys the page can count on
// for every track of a file's record.
type PlaceholderKeys = "track_index" | "track_type" | "language" | "codec" | "name";

// A track as a file's record holds it: the placeholder the scan sends while
// the track is read (`scanning` true), then its whole view (as the track
// commands answer it) once it has been.
export type TrackView = Pick<SessionTrackView, PlaceholderKeys> &
  Partial<Omit<SessionTrackView, PlaceholderKeys>> &
  Partial<Pick<ScanningTrackView, "scanning">>;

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

// One file's new destination, as "session:destinations" sends it.
export type DestinationEntry = Destination & { path: string };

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
