// The page's one holder of compress and encode-preset state, and the only
// caller of the compress and encode-preset commands. The page shell creates
// it once; the Compress stage and the Settings dialog's preset manager read
// it and act through it. A refused command reaches the caller with the
// native text unchanged.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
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
import { useAlert, useConfirm } from "../controls/ConfirmDialog";
import { encoderLabel, encoderUnavailability } from "./encoders";

export type SampleEntry =
  | { status: "running"; percent: number | null }
  | { status: "done"; result: SampleTestResult }
  | { status: "error"; message: string };

export type Scope = "batch" | "file";

export interface CompressStore {
  state: CompressStateView | null;
  presets: EncodePresetListEntry[];
  fileMeta: Readonly<Record<string, CompressFileMeta>>;
  samples: Readonly<Record<string, SampleEntry>>;
  refreshFileMeta: (path: string) => Promise<CompressFileMeta>;
  forgetFiles: (paths: readonly string[]) => void;
  updateSettings: (scope: Scope, path: string | null, updates: Record<string, unknown>) => Promise<void>;
  getEffectiveSettings: (path: string) => Promise<EncodeSettings>;
  revert: () => Promise<void>;
  toggleEncode: (path: string, encodeEnabled: boolean) => Promise<void>;
  resetOverride: (path: string) => Promise<void>;
  getSummary: (path: string) => Promise<SummaryRow[]>;
  getCommand: (path: string) => Promise<CompressCommandView>;
  getPreviewFrame: (path: string, positionIndex: number) => Promise<string>;
  getAudioTracks: (path: string) => Promise<AudioTrackList>;
  setAudioOverride: (path: string, trackIndex: number, choice: AudioChoice | null) => Promise<void>;
  testSample: (path: string) => Promise<void>;
  cancelSample: () => Promise<void>;
  getSampleFrame: (path: string, frame: number, side: "before" | "after") => Promise<string>;
  refreshState: () => Promise<CompressStateView>;
  refreshPresets: () => Promise<EncodePresetListEntry[]>;
  selectPreset: (presetId: string) => Promise<void>;
  savePreset: (name: string) => Promise<SavedPresetEntry>;
  deletePreset: (id: string) => Promise<boolean>;
  setDefaultPreset: (id: string) => Promise<void>;
  setPresetHidden: (id: string, hidden: boolean) => Promise<void>;
  exportPreset: (id: string, path: string) => Promise<void>;
  exportAllPresets: (path: string) => Promise<number>;
  importPresets: (path: string) => Promise<SavedPresetEntry[]>;
}

function sameMeta(a: CompressFileMeta | undefined, b: CompressFileMeta): boolean {
  return (
    a !== undefined &&
    (Object.keys(b) as (keyof CompressFileMeta)[]).every((key) => a[key] === b[key]) &&
    Object.keys(a).length === Object.keys(b).length
  );
}

export const presetSwitchTitle = "This preset can't run here";

export function useCompressStore(bridge: BridgeLike): CompressStore {
  const [state, setState] = useState<CompressStateView | null>(null);
  const [presets, setPresets] = useState<EncodePresetListEntry[]>([]);
  const [fileMeta, setFileMeta] = useState<Record<string, CompressFileMeta>>({});
  const [samples, setSamples] = useState<Record<string, SampleEntry>>({});
  const [gate] = useState(() => new LatestCallGate());
  const samplesNow = useRef(samples);
  samplesNow.current = samples;
  const confirm = useConfirm();
  const alert = useAlert();
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // Reads run side by side on the native side, so an earlier read may
  // answer after a later one: only the latest read asked is held.
  const stateAsked = useRef(0);
  const refreshState = useCallback(async () => {
    const ask = ++stateAsked.current;
    const answer = await call(bridge, "get_compress_state", {});
    if (live.current && ask === stateAsked.current) setState(answer);
    return answer;
  }, [bridge]);

  const refreshPresets = useCallback(async () => {
    const answer = await call(bridge, "list_encode_presets", {});
    if (live.current) setPresets(answer);
    return answer;
  }, [bridge]);

  // A refresh after a command that went through: the command's success
  // stands even when the read that follows it fails.
  const refreshStateAfter = useCallback(() => refreshState().catch(() => null), [refreshState]);

  // Progress of a running sample test; any other entry keeps what it has.
  useEffect(
    () =>
      follow(bridge, "compress:sample-progress", ({ path, percent }) => {
        setSamples((now) => {
          if (now[path]?.status !== "running") return now;
          return { ...now, [path]: { status: "running", percent: typeof percent === "number" ? percent : null } };
        });
      }),
    [bridge],
  );

  // The first state and list (a read that fails leaves them empty), read
  // again when the connection is back after it was lost.
  useEffect(() => {
    const read = () => {
      refreshState().catch(() => undefined);
      refreshPresets().catch(() => undefined);
    };
    read();
    return followReconnect(bridge, read);
  }, [bridge, refreshState, refreshPresets]);

  const selectPreset = useCallback(
    async (presetId: string) => {
      await call(bridge, "apply_compress_preset", { presetId });
      const now = await refreshStateAfter();
      if (!now) return;
      const encoder = String(now.batch_settings.encoder ?? "");
      if (now.encoder_capabilities[encoder] !== false) return;
      const { message, fallback } = encoderUnavailability(encoder);
      if (fallback === null) {
        await alert(`${message} Choose a different encoder on the Video tab before compressing.`, {
          title: presetSwitchTitle,
        });
        return;
      }
      const fallbackLabel = encoderLabel(fallback);
      const label = encoderLabel(encoder);
      const switchIt = await confirm(
        `${message} Use ${fallbackLabel} instead? It makes the same kind of file but runs on the processor, so it's slower. If you keep ${label}, files can't be compressed with it on this computer.`,
        { title: presetSwitchTitle, okLabel: `Use ${fallbackLabel}`, cancelLabel: `Keep ${label}` },
      );
      if (!switchIt) return;
      await call(bridge, "update_compress_settings", {
        scope: "batch",
        path: null,
        updates: { encoder: fallback, tune: "none" },
      });
      await refreshStateAfter();
    },
    [bridge, refreshStateAfter, alert, confirm],
  );

  const savePreset = useCallback(
    async (name: string) => {
      const saved = await call(bridge, "save_encode_preset", { name });
      await Promise.all([refreshPresets().catch(() => null), refreshStateAfter()]);
      return saved;
    },
    [bridge, refreshPresets, refreshStateAfter],
  );

  const deletePreset = useCallback(
    async (id: string) => {
      const removed = await call(bridge, "delete_encode_preset", { id });
      await refreshPresets().catch(() => null);
      return removed;
    },
    [bridge, refreshPresets],
  );

  const setDefaultPreset = useCallback(
    async (id: string) => {
      await call(bridge, "set_default_encode_preset", { id });
      await refreshStateAfter();
    },
    [bridge, refreshStateAfter],
  );

  const setPresetHidden = useCallback(
    async (id: string, hidden: boolean) => {
      await call(bridge, "set_encode_preset_hidden", { id, hidden });
      await refreshPresets().catch(() => null);
    },
    [bridge, refreshPresets],
  );

  const exportPreset = useCallback(
    async (id: string, path: string) => {
      await call(bridge, "export_encode_preset", { id, path });
    },
    [bridge],
  );

  const exportAllPresets = useCallback((path: string) => call(bridge, "export_all_encode_presets", { path }), [bridge]);

  const importPresets = useCallback(
    async (path: string) => {
      const imported = await call(bridge, "import_encode_presets", { path });
      await refreshPresets().catch(() => null);
      return imported;
    },
    [bridge, refreshPresets],
  );

  const refreshFileMeta = useCallback(
    async (path: string) => {
      const meta = await call(bridge, "get_compress_file_meta", { path });
      // An unchanged answer keeps the entry, so nothing redraws for it.
      if (live.current) setFileMeta((now) => (sameMeta(now[path], meta) ? now : { ...now, [path]: meta }));
      return meta;
    },
    [bridge],
  );
  const refreshMetaAfter = useCallback((path: string) => refreshFileMeta(path).catch(() => null), [refreshFileMeta]);

  const forgetFiles = useCallback((paths: readonly string[]) => {
    const without = <T>(now: Record<string, T>) => {
      if (!paths.some((path) => path in now)) return now;
      const next = { ...now };
      for (const path of paths) delete next[path];
      return next;
    };
    setFileMeta(without);
    setSamples(without);
  }, []);

  const updateSettings = useCallback(
    async (scope: Scope, path: string | null, updates: Record<string, unknown>) => {
      // Sent on every keystroke of a text field: one call per field in flight.
      await gate.run(keystrokeKey("update_compress_settings", `${scope}\n${path ?? ""}`, Object.keys(updates)), () =>
        call(bridge, "update_compress_settings", { scope, path, updates }),
      );
      await Promise.all([refreshStateAfter(), scope === "file" && path !== null ? refreshMetaAfter(path) : null]);
    },
    [bridge, gate, refreshStateAfter, refreshMetaAfter],
  );

  const getEffectiveSettings = useCallback(
    (path: string) => call(bridge, "get_compress_effective_settings", { path }),
    [bridge],
  );

  const revert = useCallback(async () => {
    await call(bridge, "revert_compress_settings", {});
    await refreshStateAfter();
  }, [bridge, refreshStateAfter]);

  const toggleEncode = useCallback(
    async (path: string, encodeEnabled: boolean) => {
      await call(bridge, "toggle_compress_encode", { path, encodeEnabled });
      await refreshMetaAfter(path);
    },
    [bridge, refreshMetaAfter],
  );

  const resetOverride = useCallback(
    async (path: string) => {
      await call(bridge, "reset_compress_override", { path });
      await refreshMetaAfter(path);
    },
    [bridge, refreshMetaAfter],
  );

  const getSummary = useCallback((path: string) => call(bridge, "get_compress_summary", { path }), [bridge]);
  const getCommand = useCallback((path: string) => call(bridge, "get_compress_command", { path }), [bridge]);
  const getPreviewFrame = useCallback(
    (path: string, positionIndex: number) => call(bridge, "get_compress_preview_frame", { path, positionIndex }),
    [bridge],
  );
  const getAudioTracks = useCallback((path: string) => call(bridge, "get_compress_audio_tracks", { path }), [bridge]);

  const setAudioOverride = useCallback(
    async (path: string, trackIndex: number, choice: AudioChoice | null) => {
      await call(bridge, "set_compress_audio_override", { path, trackIndex, choice });
      await refreshMetaAfter(path);
    },
    [bridge, refreshMetaAfter],
  );

  // A cancelled test brings back the result it was replacing, or no entry.
  const testSample = useCallback(
    async (path: string) => {
      const before = samplesNow.current[path];
      const earlier = before?.status === "done" ? before : undefined;
      setSamples((now) => ({ ...now, [path]: { status: "running", percent: null } }));
      const put = (entry: SampleEntry | undefined) =>
        setSamples((now) => {
          const next = { ...now };
          if (entry) next[path] = entry;
          else delete next[path];
          return next;
        });
      try {
        const result = await call(bridge, "test_encode_sample", { path });
        put(result ? { status: "done", result } : earlier);
      } catch (error) {
        put({ status: "error", message: errorText(error) });
      }
    },
    [bridge],
  );

  const cancelSample = useCallback(async () => {
    await call(bridge, "cancel_sample_test", {});
  }, [bridge]);

  const getSampleFrame = useCallback(
    async (path: string, frame: number, side: "before" | "after") => {
      const bytes = await call(bridge, "get_sample_frame", { path, frame, side });
      return URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" }));
    },
    [bridge],
  );

  const store = {
    state,
    presets,
    fileMeta,
    samples,
    refreshFileMeta,
    forgetFiles,
    updateSettings,
    getEffectiveSettings,
    revert,
    toggleEncode,
    resetOverride,
    getSummary,
    getCommand,
    getPreviewFrame,
    getAudioTracks,
    setAudioOverride,
    testSample,
    cancelSample,
    getSampleFrame,
    refreshState,
    refreshPresets,
    selectPreset,
    savePreset,
    deletePreset,
    setDefaultPreset,
    setPresetHidden,
    exportPreset,
    exportAllPresets,
    importPresets,
  };
  // The store stays the same object while every member does, so the views
  // reading it re-render only when something in it changed.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- every member is a dependency
  return useMemo(() => store, Object.values(store));
}
