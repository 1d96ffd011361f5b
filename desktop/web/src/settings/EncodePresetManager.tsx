import { useState, type ReactElement } from "react";
import { errorText } from "../bridge/bridge";
import type { BridgeLike } from "../bridge/commands";
import { useCompressState, type CompressStore } from "../compress/compressStore";
import { usePresetSwitch } from "../compress/presetSwitch";
import { Button, classNames } from "../controls/Button";
import { TextField } from "../controls/TextField";
import { chooseOneFile, chooseSavePath } from "../shell/platform";
import parts from "./SettingsParts.module.css";
import styles from "./EncodePresetManager.module.css";
import type { EncodePresetListEntry } from "../bridge/records";

export const allPresetsFileName = "quillbarrow-presets.json";
const onePresetFilter = { name: "QuillBarrow preset", extensions: ["json"] };
const presetsFilter = { name: "QuillBarrow presets", extensions: ["json"] };

// The hint under the transfer buttons, by the number of saved presets.
export function transferHint(saved: number): string {
  if (saved === 0)
    return "Import a single preset or a whole exported set. Save a preset below and it can be exported too.";
  if (saved === 1)
    return "Export your one saved preset, or use its own Export button. Import takes a single preset or a whole set.";
  return `Export all ${saved.toLocaleString()} of your saved presets as one file, or use a preset's own Export button for just that one. Import takes either.`;
}

export function exportedAllText(count: number): string {
  return `Exported ${count.toLocaleString()} ${count === 1 ? "preset" : "presets"} to one file.`;
}

export function importedText(imported: readonly { name: string }[]): string {
  if (imported.length === 1) return `Imported “${imported[0]!.name}”.`;
  return `Imported ${imported.length.toLocaleString()} presets.`;
}

// The mark after a preset's name: in use wins over default.
export function presetMark(
  id: string,
  activeId: string | null | undefined,
  defaultId: string | null | undefined,
): string {
  if (activeId !== undefined && activeId !== null && id === activeId) return " · In use";
  if (defaultId !== undefined && defaultId !== null && id === defaultId) return " · Default";
  return "";
}

// The Encode presets tab: every built-in and saved preset, with its
// actions, and the transfer of presets to and from files. All data and
// actions are the compress store's.
export function EncodePresetManager({ bridge, store }: { bridge: BridgeLike; store: CompressStore }) {
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const { presets, state } = useCompressState(store);
  const switchPreset = usePresetSwitch(store);
  const saved = presets.filter((preset) => preset.is_custom).length;

  // Runs one action; its failure becomes the error line.
  const attempt = async (work: () => Promise<void>, { holdBusy = false } = {}) => {
    if (holdBusy) setBusy(true);
    try {
      await work();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      if (holdBusy) setBusy(false);
    }
  };

  const quick = (work: () => Promise<void>) => {
    setError(null);
    void attempt(work);
  };

  const remove = (preset: EncodePresetListEntry) => {
    setError(null);
    void attempt(
      async () => {
        await store.deletePreset(preset.id);
      },
      { holdBusy: true },
    );
  };

  const save = () => {
    const trimmed = name.trim();
    if (trimmed === "") return;
    setError(null);
    setMessage(null);
    void attempt(
      async () => {
        await store.savePreset(trimmed);
        setName("");
      },
      { holdBusy: true },
    );
  };

  const exportOne = (preset: EncodePresetListEntry) => {
    setError(null);
    setMessage(null);
    void attempt(async () => {
      const path = await chooseSavePath(bridge, `${preset.name}.json`, onePresetFilter);
      if (path === null) return;
      await store.exportPreset(preset.id, path);
      setMessage(`Exported “${preset.name}”.`);
    });
  };

  const exportAll = () => {
    setError(null);
    setMessage(null);
    void attempt(async () => {
      const path = await chooseSavePath(bridge, allPresetsFileName, presetsFilter);
      if (path === null) return;
      setBusy(true);
      try {
        setMessage(exportedAllText(await store.exportAllPresets(path)));
      } finally {
        setBusy(false);
      }
    });
  };

  const importSome = () => {
    setError(null);
    setMessage(null);
    void attempt(async () => {
      const path = await chooseOneFile(bridge, presetsFilter);
      if (path === null) return;
      setBusy(true);
      try {
        setMessage(importedText(await store.importPresets(path)));
      } finally {
        setBusy(false);
      }
    });
  };

  const rows: ReactElement[] = [];
  presets.forEach((preset, index) => {
    if (index === 0 || presets[index - 1]!.group !== preset.group) {
      rows.push(
        <div key={`group-${index}`} className={styles.groupHeading}>
          {preset.group}
        </div>,
      );
    }
    const isDefault = state !== null && preset.id === state.default_preset_id;
    rows.push(
      <div
        key={preset.id}
        className={classNames(styles.row, preset.hidden && styles.hidden)}
        data-testid="preset-row"
        data-id={preset.id}
      >
        <span className={styles.name}>
          {preset.name}
          <span className={styles.tag}>
            {presetMark(preset.id, state?.active_preset_id, state?.default_preset_id)}
            {preset.hidden ? " · Hidden" : ""}
          </span>
        </span>
        <span className={styles.actions}>
          <Button variant="tiny" disabled={busy} onClick={() => quick(() => switchPreset(preset.id))}>
            Use
          </Button>
          <Button
            variant="tiny"
            disabled={busy || isDefault}
            onClick={() => quick(() => store.setDefaultPreset(preset.id))}
          >
            Set default
          </Button>
          <Button
            variant="tiny"
            disabled={busy}
            onClick={() => quick(() => store.setPresetHidden(preset.id, !preset.hidden))}
          >
            {preset.hidden ? "Show" : "Hide"}
          </Button>
          <Button variant="tiny" disabled={busy} onClick={() => exportOne(preset)}>
            Export…
          </Button>
          {preset.is_custom && (
            <Button variant="danger" disabled={busy} onClick={() => remove(preset)}>
              Delete
            </Button>
          )}
        </span>
        {preset.description !== "" && <span className={styles.description}>{preset.description}</span>}
      </div>,
    );
  });

  return (
    <div className={parts.group}>
      <div className={parts.groupLabel}>Transfer</div>
      <div className={styles.transferRow}>
        <Button variant="tiny" disabled={busy} onClick={importSome}>
          Import presets…
        </Button>
        <Button variant="tiny" disabled={busy || saved === 0} onClick={exportAll}>
          Export all…
        </Button>
      </div>
      <div className={parts.hint}>{transferHint(saved)}</div>
      {error !== null && (
        <div className={parts.error} role="alert">
          {error}
        </div>
      )}
      {message !== null && (
        <div className={parts.hint} role="status">
          {message}
        </div>
      )}
      <div className={parts.groupLabel}>Compression presets</div>
      <div className={parts.hint}>
        Hide a preset to leave it out of the Compress list. It stays here, to show again.
      </div>
      <div className={styles.list}>{presets.length === 0 ? <div className={styles.empty}>No presets.</div> : rows}</div>
      <div className={parts.fieldGroup}>
        <label className={parts.hint} htmlFor="save-preset-name">
          Save current Compress settings as a preset
        </label>
        <div className={styles.saveRow}>
          <TextField
            id="save-preset-name"
            placeholder="Preset name"
            value={name}
            onChange={(event) => setName(event.target.value)}
          />
          <Button variant="tiny" disabled={busy || name.trim() === ""} onClick={save}>
            Save
          </Button>
        </div>
      </div>
    </div>
  );
}
