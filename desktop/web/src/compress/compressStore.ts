// The page's one holder of compress and encode-preset state, and the only
// caller of the compress and encode-preset commands. The page shell creates
// it once; the Compress stage and the Settings dialog's preset manager read
// it and act through it. A refused command reaches the caller with the
// native text unchanged. The store asks the user nothing: where an action
// needs a question, it says so in its answer and the view asks.

import { useEffect, useState, useSyncExternalStore } from "react";
import { errorText } from "../bridge/bridge";
import { call, follow, followReconnect, type BridgeLike } from "../bridge/commands";
import { keystrokeKey, LatestCallGate } from "../bridge/latestCall";
import type {
  AudioChoice,
  AudioTrackList,
  CompressCommandView,
  CompressFileMeta,
  CompressStateView,
  EncodePresetListEntry,
  EncodeSettings,
  SampleTestResult,
  SavedPresetEntry,
  SummaryRow,
} from "../bridge/records";
import { encoderUnavailability } from "./encoders";

export type SampleEntry =
  | { status: "running"; percent: number | null }
  | { status: "done"; result: SampleTestResult }
  | { status: "error"; message: string };

export type Scope = "batch" | "file";

export interface CompressState {
  state: CompressStateView | null;
  presets: readonly EncodePresetListEntry[];
  fileMeta: Readonly<Record<string, CompressFileMeta>>;
  samples: Readonly<Record<string, SampleEntry>>;
}

// The encoder a newly chosen preset asks for when it can't run here, with
// the word on why and the encoder that could stand in (null for none).
export interface EncoderProblem {
  encoder: string;
  message: string;
  fallback: string | null;
}

function sameMeta(a: CompressFileMeta | undefined, b: CompressFileMeta): boolean {
  return (
    a !== undefined &&
    (Object.keys(b) as (keyof CompressFileMeta)[]).every((key) => a[key] === b[key]) &&
    Object.keys(a).length === Object.keys(b).length
  );
}

// The record without the given paths; the same record when it has none of them.
function without<T>(record: Readonly<Record<string, T>>, paths: readonly string[]): Readonly<Record<string, T>> {
  if (!paths.some((path) => path in record)) return record;
  const next = { ...record };
  for (const path of paths) delete next[path];
  return next;
}

const emptyState: CompressState = { state: null, presets: [], fileMeta: {}, samples: {} };

export class CompressStore {
  private current: CompressState = emptyState;
  private readonly listeners = new Set<() => void>();
  private readonly gate = new LatestCallGate();
  // Reads run side by side on the native side, so an earlier read may
  // answer after a later one: only the latest read asked is held.
  private stateAsked = 0;

  constructor(private readonly bridge: BridgeLike) {}

  // Reads the first state and list (a read that fails leaves them empty),
  // again whenever a lost connection is back, and follows sample progress,
  // until the returned function is called.
  start(): () => void {
    const read = () => {
      this.refreshState().catch(() => undefined);
      this.refreshPresets().catch(() => undefined);
    };
    const stops = [
      follow(this.bridge, "compress:sample-progress", ({ path, percent }) => this.sampleProgress(path, percent)),
      followReconnect(this.bridge, read),
    ];
    read();
    return () => {
      for (const stop of stops) stop();
    };
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): CompressState => this.current;

  // --- state and presets

  readonly refreshState = async (): Promise<CompressStateView> => {
    const ask = ++this.stateAsked;
    const answer = await call(this.bridge, "get_compress_state", {});
    if (ask === this.stateAsked) this.set({ state: answer });
    return answer;
  };

  readonly refreshPresets = async (): Promise<EncodePresetListEntry[]> => {
    const answer = await call(this.bridge, "list_encode_presets", {});
    this.set({ presets: answer });
    return answer;
  };

  // Makes the preset the active one. When its encoder can't run here the
  // answer says so, for the view to offer the stand-in (switchEncoder).
  readonly selectPreset = async (presetId: string): Promise<EncoderProblem | null> => {
    await call(this.bridge, "apply_compress_preset", { presetId });
    const now = await this.refreshStateAfter();
    if (!now) return null;
    const encoder = String(now.batch_settings.encoder ?? "");
    if (now.encoder_capabilities[encoder] !== false) return null;
    return { encoder, ...encoderUnavailability(encoder) };
  };

  // Puts another encoder into the batch settings, its tune back to none.
  readonly switchEncoder = async (encoder: string): Promise<void> => {
    await call(this.bridge, "update_compress_settings", {
      scope: "batch",
      path: null,
      updates: { encoder, tune: "none" },
    });
    await this.refreshStateAfter();
  };

  readonly savePreset = async (name: string): Promise<SavedPresetEntry> => {
    const saved = await call(this.bridge, "save_encode_preset", { name });
    await Promise.all([this.refreshPresets().catch(() => null), this.refreshStateAfter()]);
    return saved;
  };

  readonly deletePreset = async (id: string): Promise<boolean> => {
    const removed = await call(this.bridge, "delete_encode_preset", { id });
    await this.refreshPresets().catch(() => null);
    return removed;
  };

  readonly setDefaultPreset = async (id: string): Promise<void> => {
    await call(this.bridge, "set_default_encode_preset", { id });
    await this.refreshStateAfter();
  };

  readonly setPresetHidden = async (id: string, hidden: boolean): Promise<void> => {
    await call(this.bridge, "set_encode_preset_hidden", { id, hidden });
    await this.refreshPresets().catch(() => null);
  };

  readonly exportPreset = async (id: string, path: string): Promise<void> => {
    await call(this.bridge, "export_encode_preset", { id, path });
  };

  readonly exportAllPresets = (path: string): Promise<number> =>
    call(this.bridge, "export_all_encode_presets", { path });

  readonly importPresets = async (path: string): Promise<SavedPresetEntry[]> => {
    const imported = await call(this.bridge, "import_encode_presets", { path });
    await this.refreshPresets().catch(() => null);
    return imported;
  };

  // --- settings and the files' own

  readonly refreshFileMeta = async (path: string): Promise<CompressFileMeta> => {
    const meta = await call(this.bridge, "get_compress_file_meta", { path });
    // An unchanged answer keeps the entry, so nothing redraws for it.
    const { fileMeta } = this.current;
    if (!sameMeta(fileMeta[path], meta)) this.set({ fileMeta: { ...fileMeta, [path]: meta } });
    return meta;
  };

  // Drops what is held for files that left the session.
  readonly forgetFiles = (paths: readonly string[]): void => {
    const fileMeta = without(this.current.fileMeta, paths);
    const samples = without(this.current.samples, paths);
    if (fileMeta !== this.current.fileMeta || samples !== this.current.samples) this.set({ fileMeta, samples });
  };

  readonly updateSettings = async (
    scope: Scope,
    path: string | null,
    updates: Record<string, unknown>,
  ): Promise<void> => {
    // Sent on every keystroke of a text field: one call per field in flight.
    await this.gate.run(keystrokeKey("update_compress_settings", `${scope}\n${path ?? ""}`, Object.keys(updates)), () =>
      call(this.bridge, "update_compress_settings", { scope, path, updates }),
    );
    await Promise.all([
      this.refreshStateAfter(),
      scope === "file" && path !== null ? this.refreshMetaAfter(path) : null,
    ]);
  };

  readonly getEffectiveSettings = (path: string): Promise<EncodeSettings> =>
    call(this.bridge, "get_compress_effective_settings", { path });

  readonly revert = async (): Promise<void> => {
    await call(this.bridge, "revert_compress_settings", {});
    await this.refreshStateAfter();
  };

  readonly toggleEncode = async (path: string, encodeEnabled: boolean): Promise<void> => {
    await call(this.bridge, "toggle_compress_encode", { path, encodeEnabled });
    await this.refreshMetaAfter(path);
  };

  readonly resetOverride = async (path: string): Promise<void> => {
    await call(this.bridge, "reset_compress_override", { path });
    await this.refreshMetaAfter(path);
  };

  readonly setAudioOverride = async (path: string, trackIndex: number, choice: AudioChoice | null): Promise<void> => {
    await call(this.bridge, "set_compress_audio_override", { path, trackIndex, choice });
    await this.refreshMetaAfter(path);
  };

  // --- reads of one file

  readonly getSummary = (path: string): Promise<SummaryRow[]> => call(this.bridge, "get_compress_summary", { path });

  readonly getCommand = (path: string): Promise<CompressCommandView> =>
    call(this.bridge, "get_compress_command", { path });

  readonly getPreviewFrame = (path: string, positionIndex: number): Promise<string> =>
    call(this.bridge, "get_compress_preview_frame", { path, positionIndex });

  readonly getAudioTracks = (path: string): Promise<AudioTrackList> =>
    call(this.bridge, "get_compress_audio_tracks", { path });

  // --- sample tests

  // A cancelled test brings back the result it was replacing, or no entry.
  readonly testSample = async (path: string): Promise<void> => {
    const before = this.current.samples[path];
    const earlier = before?.status === "done" ? before : undefined;
    this.putSample(path, { status: "running", percent: null });
    try {
      const result = await call(this.bridge, "test_encode_sample", { path });
      this.putSample(path, result ? { status: "done", result } : earlier);
    } catch (error) {
      this.putSample(path, { status: "error", message: errorText(error) });
    }
  };

  readonly cancelSample = async (): Promise<void> => {
    await call(this.bridge, "cancel_sample_test", {});
  };

  readonly getSampleFrame = async (path: string, frame: number, side: "before" | "after"): Promise<string> => {
    const bytes = await call(this.bridge, "get_sample_frame", { path, frame, side });
    return URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" }));
  };

  // --- inside

  // A refresh after a command that went through: the command's success
  // stands even when the read that follows it fails.
  private refreshStateAfter(): Promise<CompressStateView | null> {
    return this.refreshState().catch(() => null);
  }

  private refreshMetaAfter(path: string): Promise<CompressFileMeta | null> {
    return this.refreshFileMeta(path).catch(() => null);
  }

  // Progress of a running sample test; any other entry keeps what it has.
  private sampleProgress(path: string, percent: unknown): void {
    if (this.current.samples[path]?.status !== "running") return;
    this.putSample(path, { status: "running", percent: typeof percent === "number" ? percent : null });
  }

  private putSample(path: string, entry: SampleEntry | undefined): void {
    const samples = { ...this.current.samples };
    if (entry) samples[path] = entry;
    else delete samples[path];
    this.set({ samples });
  }

  private set(changes: Partial<CompressState>): void {
    this.current = { ...this.current, ...changes };
    for (const listener of this.listeners) listener();
  }
}

// The compress store for the life of the calling component (the shell).
export function useCompressStore(bridge: BridgeLike): CompressStore {
  const [store] = useState(() => new CompressStore(bridge));
  useEffect(() => store.start(), [store]);
  return store;
}

// The store's state as it is now, redrawing the caller when it changes.
export function useCompressState(store: CompressStore): CompressState {
  return useSyncExternalStore(store.subscribe, store.getState);
}
