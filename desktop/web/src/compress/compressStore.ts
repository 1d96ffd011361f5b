// The page's one holder of compress and encode-preset state, and the only
// caller of the compress and encode-preset commands. The page shell creates
// it once; the Settings dialog's preset manager (and later the Compress
// stage) read it and act through it. A refused command reaches the caller
// with the native text unchanged.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, type BridgeLike } from "../bridge/commands";
import type { EncodeSettings } from "../bridge/records";
import { useAlert, useConfirm } from "../controls/ConfirmDialog";
import { encoderLabel, encoderUnavailability } from "./encoders";

// The answer of get_compress_state.
export interface CompressStateView {
  batch_settings: EncodeSettings;
  active_preset_id: string | null;
  preset_name: string;
  preset_dirty: boolean;
  default_preset_id: string;
  encoder_capabilities: Record<string, boolean>;
}

// One row of list_encode_presets: saved presets first, then the built-in ones.
export interface EncodePresetListEntry {
  id: string;
  name: string;
  is_custom: boolean;
  group: string;
  description: string;
  hidden: boolean;
}

// A preset as saved by save_encode_preset or import_encode_presets.
export interface SavedPresetEntry {
  id: string;
  name: string;
  is_custom: boolean;
}

export interface CompressStore {
  state: CompressStateView | null;
  presets: EncodePresetListEntry[];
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

export const presetSwitchTitle = "This preset can't run here";

export function useCompressStore(bridge: BridgeLike): CompressStore {
  const [state, setState] = useState<CompressStateView | null>(null);
  const [presets, setPresets] = useState<EncodePresetListEntry[]>([]);
  const confirm = useConfirm();
  const alert = useAlert();
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const refreshState = useCallback(async () => {
    const answer = await call(bridge, "get_compress_state", {});
    if (live.current) setState(answer);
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

  // The first state and list; a read that fails leaves them empty.
  useEffect(() => {
    refreshState().catch(() => undefined);
    refreshPresets().catch(() => undefined);
  }, [refreshState, refreshPresets]);

  const selectPreset = useCallback(
    async (presetId: string) => {
      await call(bridge, "apply_compress_preset", { presetId });
      const now = await refreshStateAfter();
      if (!now) return;
      const encoder = String(now.batch_settings.encoder ?? "");
      if (now.encoder_capabilities[encoder] !== false) return;
      const { message, fallback } = encoderUnavailability(encoder);
      if (fallback === null) {
        await alert(`${message} Choose a different encoder on the Video tab before compressing.`, { title: presetSwitchTitle });
        return;
      }
      const fallbackLabel = encoderLabel(fallback);
      const label = encoderLabel(encoder);
      const switchIt = await confirm(
        `${message} Use ${fallbackLabel} instead? It makes the same kind of file but runs on the processor, so it's slower. If you keep ${label}, files can't be compressed with it on this computer.`,
        { title: presetSwitchTitle, okLabel: `Use ${fallbackLabel}`, cancelLabel: `Keep ${label}` },
      );
      if (!switchIt) return;
      await call(bridge, "update_compress_settings", { scope: "batch", path: null, updates: { encoder: fallback, tune: "none" } });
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

  return useMemo(
    () => ({
      state,
      presets,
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
    }),
    [state, presets, refreshState, refreshPresets, selectPreset, savePreset, deletePreset, setDefaultPreset, setPresetHidden, exportPreset, exportAllPresets, importPresets],
  );
}
