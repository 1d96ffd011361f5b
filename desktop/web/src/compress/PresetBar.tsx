import { useState } from "react";
import type { CompressStateView, EncodePresetListEntry } from "../bridge/records";
import { Button } from "../controls/Button";
import { useAlert } from "../controls/ConfirmDialog";
import { SelectField } from "../controls/SelectField";
import { presetOptions } from "./compressModel";
import type { CompressStore } from "./compressStore";
import { usePresetSwitch } from "./presetSwitch";
import styles from "./CompressView.module.css";

export interface PresetBarProps {
  store: CompressStore;
  state: CompressStateView;
  presets: readonly EncodePresetListEntry[];
  // Opens the selected file's whole command; null while no file is selected.
  onOpenCommand: (() => void) | null;
  onOpenPresets: () => void;
}

// Above the settings: the active encode preset, what can be done with its
// changes, and the way to the selected file's whole command.
export function PresetBar({ store, state, presets, onOpenCommand, onOpenPresets }: PresetBarProps) {
  const alert = useAlert();
  const switchPreset = usePresetSwitch(store);
  const [saveAsOpen, setSaveAsOpen] = useState(false);
  const [saveAsName, setSaveAsName] = useState("");
  const activeRow = presets.find((row) => row.id === state.active_preset_id);
  const activeIsDefault = state.active_preset_id === state.default_preset_id;

  const saveChanges = () => {
    const name = activeRow?.name ?? state.preset_name;
    store
      .savePreset(name)
      .then(() => alert(`Saved changes to "${name}".`, { title: "Preset saved" }))
      .catch(() => undefined);
  };

  const submitSaveAs = () => {
    const name = saveAsName.trim();
    setSaveAsOpen(false);
    if (name) store.savePreset(name).catch(() => undefined);
  };

  return (
    <>
      <div className={styles.presetBar}>
        <SelectField
          aria-label="Encode preset"
          className={styles.presetSelect}
          options={presetOptions(presets, state.active_preset_id)}
          value={state.active_preset_id ?? ""}
          onChange={(event) => switchPreset(event.target.value).catch(() => undefined)}
        />
        {state.preset_dirty && (
          <button
            type="button"
            className={styles.textButton}
            title="Discard changes and reload the preset"
            onClick={() => store.revert().catch(() => undefined)}
          >
            Modified · revert
          </button>
        )}
        <span className={styles.spacer} />
        {state.preset_dirty && activeRow?.is_custom && (
          <button
            type="button"
            className={styles.barButton}
            title={`Overwrite "${activeRow.name}" with these changes`}
            onClick={saveChanges}
          >
            Save changes
          </button>
        )}
        {state.preset_dirty && (
          <button
            type="button"
            className={styles.barButton}
            onClick={() => {
              setSaveAsName(activeRow?.name ?? "");
              setSaveAsOpen(true);
            }}
          >
            Save new preset
          </button>
        )}
        {activeIsDefault ? (
          <span className={styles.defaultChip}>Default</span>
        ) : (
          <button
            type="button"
            className={styles.barButton}
            onClick={() =>
              state.active_preset_id && store.setDefaultPreset(state.active_preset_id).catch(() => undefined)
            }
          >
            Set as default
          </button>
        )}
        <button type="button" className={styles.barButton} onClick={onOpenPresets}>
          Presets…
        </button>
        <button
          type="button"
          className={styles.barButton}
          disabled={!onOpenCommand}
          onClick={onOpenCommand ?? undefined}
        >
          ffmpeg command
        </button>
      </div>
      {activeRow?.description && <p className={styles.description}>{activeRow.description}</p>}
      {saveAsOpen && (
        <div className={styles.saveAs}>
          <input
            autoFocus
            className={styles.saveAsInput}
            aria-label="Preset name"
            placeholder="Preset name"
            value={saveAsName}
            onChange={(event) => setSaveAsName(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") submitSaveAs();
            }}
          />
          <Button variant="tiny" disabled={saveAsName.trim() === ""} onClick={submitSaveAs}>
            Save
          </Button>
          <Button variant="tiny" onClick={() => setSaveAsOpen(false)}>
            Cancel
          </Button>
        </div>
      )}
    </>
  );
}
