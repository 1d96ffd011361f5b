import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../bridge/bridge";
import type { CompressCommandView, CompressFileMeta, SessionFileRecord, SummaryRow } from "../bridge/records";
import { Button, classNames } from "../controls/Button";
import { useAlert } from "../controls/ConfirmDialog";
import { queueLockTexts, type QueueLockStatus } from "../controls/QueueLockBadge";
import { SegmentedControl } from "../controls/SegmentedControl";
import { SelectField } from "../controls/SelectField";
import { useModal } from "../controls/useModal";
import { BreakableName } from "../format/nameBreaks";
import { countText, fileName } from "../format/text";
import { AudioChoicesView } from "./AudioChoicesView";
import { BeforeAfterViewer } from "./BeforeAfterViewer";
import { fieldUpdate, filesSignature, presetOptions, setToCompressCount, sourceFormatLabel } from "./compressModel";
import type { CompressStore, Scope } from "./compressStore";
import { useDebouncedRead } from "./debouncedRead";
import { EncodeSettingsForm } from "./EncodeSettingsForm";
import type { FormTab, Settings } from "./encodeFields";
import { encoderLabel, encoderUnavailability } from "./encoders";
import { SampleTestBox } from "./SampleTestBox";
import styles from "./CompressView.module.css";

export type QueueStatus = QueueLockStatus | undefined;

export interface CompressViewProps {
  files: readonly SessionFileRecord[];
  compress: CompressStore;
  onRemoveFile: (path: string) => void;
  queueStatus: (path: string) => QueueStatus;
  onContinueToOrganise: () => void;
  onOpenPresets: () => void;
}

type Tab = "summary" | "audio" | FormTab;

const tabs: readonly [Tab, string][] = [
  ["summary", "Summary"],
  ["dimensions", "Dimensions"],
  ["filters", "Filters"],
  ["video", "Video"],
  ["audio", "Audio"],
  ["subtitles", "Subtitles"],
  ["chapters", "Chapters"],
];

const scopeOptions = [
  { value: "batch", label: "All files" },
  { value: "file", label: "This file" },
];

interface FileRowProps {
  path: string;
  selected: boolean;
  status: QueueStatus;
  meta: CompressFileMeta | undefined;
  onSelect: (path: string) => void;
  onRemove: (path: string) => void;
  onToggle: (path: string, checked: boolean) => void;
}

// One file of the list; redrawn only when its own props change.
const FileRow = memo(function FileRow({ path, selected, status, meta, onSelect, onRemove, onToggle }: FileRowProps) {
  const name = fileName(path);
  return (
    <div
      className={classNames(styles.fileRow, selected && styles.selected)}
      aria-current={selected ? "true" : undefined}
      data-testid="compress-file"
      onClick={() => onSelect(path)}
    >
      <div className={styles.topLine}>
        <span className={styles.name} title={name}>
          <BreakableName text={name} />
        </span>
        {status && <span className={classNames(styles.chip, styles.queueChip)}>{queueLockTexts[status].label}</span>}
        {meta?.has_override && <span className={classNames(styles.chip, styles.overrideChip)}>Override</span>}
        <button
          type="button"
          className={styles.remove}
          title="Remove this file"
          aria-label={`Remove ${name}`}
          onClick={(event) => {
            event.stopPropagation();
            onRemove(path);
          }}
        >
          ×
        </button>
      </div>
      {(meta?.video_codec || meta?.audio_warning) && (
        <div className={styles.metaLine}>
          {meta.video_codec}
          {meta.audio_warning && (
            <span
              className={classNames(styles.chip, styles.audioChip)}
              title="An audio track needs a look — see the Audio tab"
            >
              Check audio
            </span>
          )}
        </div>
      )}
      <label className={styles.skipRow} onClick={(event) => event.stopPropagation()}>
        <input
          type="checkbox"
          checked={meta?.encode_enabled !== false}
          disabled={status !== undefined}
          onChange={(event) => onToggle(path, event.target.checked)}
        />
        Compress this file
      </label>
    </div>
  );
});

// The whole ffmpeg command of the selected file, to read and copy.
function CommandDialog({ command, onClose }: { command: string | null; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useModal(box, onClose);
  return (
    <div className={styles.backdrop} onClick={onClose}>
      <div
        ref={box}
        className={styles.dialog}
        role="dialog"
        aria-modal="true"
        aria-label="ffmpeg command"
        onClick={(event) => event.stopPropagation()}
      >
        <div className={styles.dialogHeader}>
          <span>ffmpeg command</span>
          <button type="button" className={styles.dialogClose} aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <pre className={styles.dialogCommand}>{command ?? "…"}</pre>
        <div className={styles.dialogFooter}>
          <Button onClick={() => command !== null && navigator.clipboard?.writeText(command).catch(() => undefined)}>
            Copy
          </Button>
          <Button variant="primary" onClick={onClose}>
            Done
          </Button>
        </div>
      </div>
    </div>
  );
}

// The Compress stage: the files on the left; for the selected one the
// preset bar, the settings tabs, and what the settings will give.
export function CompressView({
  files,
  compress,
  onRemoveFile,
  queueStatus,
  onContinueToOrganise,
  onOpenPresets,
}: CompressViewProps) {
  const { state, fileMeta, presets, samples } = compress;
  const alert = useAlert();
  const [selected, setSelected] = useState<string | null>(null);
  const [scope, setScope] = useState<Scope>("batch");
  const [tab, setTab] = useState<Tab>("summary");
  const [summary, setSummary] = useState<SummaryRow[] | null>(null);
  const [commandView, setCommandView] = useState<CompressCommandView | null>(null);
  const [position, setPosition] = useState(1);
  const [preview, setPreview] = useState<string | null>(null);
  const [previewLoading, setPreviewLoading] = useState(false);
  const [effective, setEffective] = useState<Settings | null>(null);
  const [commandOpen, setCommandOpen] = useState(false);
  const [saveAsOpen, setSaveAsOpen] = useState(false);
  const [saveAsName, setSaveAsName] = useState("");
  const [comparing, setComparing] = useState(false);
  // Batch edits sent but not yet read back, shown meanwhile; a key leaves
  // once its change was stored and read back, or refused.
  const [batchEdits, setBatchEdits] = useState<Settings>({});
  // Raised after each change to the selected file's own settings (its
  // override, its audio track overrides, its compress flag).
  const [fileChanges, setFileChanges] = useState(0);
  const fileEditsRunning = useRef(0);

  const listed = useMemo(() => files.filter((file) => !file.error), [files]);
  const selectedFile = listed.find((file) => file.path === selected);
  const selectedPath = selectedFile ? selectedFile.path : null;
  const duration = selectedFile?.duration_ms ?? 0;
  const status = selectedPath ? queueStatus(selectedPath) : undefined;
  const locked = status !== undefined;
  const meta = selectedPath ? fileMeta[selectedPath] : undefined;
  const batch = state?.batch_settings ?? {};
  const settingsSignature = JSON.stringify(batch);
  const signature = filesSignature(listed);
  // Everything the session knows of the selected file: the reads below
  // follow it, so a file selected while it is still being read (the first
  // one after a scan) is read again once its tracks are known.
  const fileRecord = selectedFile ? JSON.stringify(selectedFile) : "";
  const pathsKey = listed.map((file) => file.path).join("\n");

  // 1. A file is always selected while any is listed.
  useEffect(() => {
    if (selectedPath === null && listed.length > 0) setSelected(listed[0]!.path);
  }, [selectedPath, listed]);

  // Another file: back to the second frame, comparison closed.
  const lastSelected = useRef<string | null>(null);
  useEffect(() => {
    if (lastSelected.current !== selectedPath) {
      lastSelected.current = selectedPath;
      setPosition(1);
      setComparing(false);
    }
  }, [selectedPath]);

  // 2. Meta of files that have none yet.
  const metaNow = useRef(fileMeta);
  metaNow.current = fileMeta;
  useEffect(() => {
    for (const file of listed)
      if (!metaNow.current[file.path]) compress.refreshFileMeta(file.path).catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pathsKey]);

  // 3. Meta again when the batch settings or the files change.
  const firstMetaPass = useRef(true);
  useEffect(() => {
    if (firstMetaPass.current) {
      firstMetaPass.current = false;
      return;
    }
    for (const file of listed)
      if (metaNow.current[file.path]) compress.refreshFileMeta(file.path).catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settingsSignature, signature]);

  // 4. The selected file's own settings, in "This file" scope.
  const effectiveInputs =
    selectedPath !== null && scope === "file" ? JSON.stringify([fileRecord, settingsSignature, fileChanges]) : null;
  useEffect(() => {
    if (effectiveInputs === null) setEffective(null);
  }, [effectiveInputs]);
  useDebouncedRead(
    effectiveInputs,
    {
      read: () => compress.getEffectiveSettings(selectedPath!),
      answer: setEffective,
      fail: () => undefined,
    },
    0,
  );

  // 5. Summary and command, 150 ms after the inputs were last changed.
  const readInputs = selectedPath !== null ? JSON.stringify([fileRecord, settingsSignature, fileChanges]) : null;
  useDebouncedRead(readInputs, {
    read: () => compress.getSummary(selectedPath!),
    answer: setSummary,
    fail: () => undefined,
  });
  useDebouncedRead<CompressCommandView>(readInputs, {
    read: () => compress.getCommand(selectedPath!),
    answer: setCommandView,
    fail: (error) =>
      setCommandView({ command: "", warnings: [errorText(error)], estimated_size: "", settings_key: "" }),
  });

  // 6. The preview frame.
  const previewInputs =
    selectedPath !== null ? JSON.stringify([fileRecord, position, settingsSignature, fileChanges]) : null;
  useDebouncedRead(previewInputs, {
    start: () => setPreviewLoading(true),
    read: () => compress.getPreviewFrame(selectedPath!, position),
    answer: (url) => {
      setPreview(url);
      setPreviewLoading(false);
    },
    fail: () => {
      setPreview(null);
      setPreviewLoading(false);
    },
  });

  // Stable for the memoised file rows.
  const selectedNow = useRef(selectedPath);
  selectedNow.current = selectedPath;
  const removeNow = useRef(onRemoveFile);
  removeNow.current = onRemoveFile;
  const removeFile = useCallback((path: string) => {
    if (path === selectedNow.current) setSelected(null);
    removeNow.current(path);
  }, []);
  const compressNow = useRef(compress);
  compressNow.current = compress;
  const toggleFile = useCallback(
    (path: string, checked: boolean) =>
      compressNow.current
        .toggleEncode(path, checked)
        .then(() => path === selectedNow.current && setFileChanges((count) => count + 1))
        .catch(() => undefined),
    [],
  );

  if (!state) return null;

  const capabilities = state.encoder_capabilities;
  const shownSettings = scope === "file" ? effective : { ...batch, ...batchEdits };
  const encoderInView = String((scope === "file" ? effective?.encoder : batch.encoder) ?? "");
  const unavailable = encoderInView !== "" && capabilities[encoderInView] === false;
  const activeRow = presets.find((row) => row.id === state.active_preset_id);
  const activeIsDefault = state.active_preset_id === state.default_preset_id;
  const targetPath = scope === "file" ? selectedPath : null;

  const afterFileChange = () => setFileChanges((count) => count + 1);

  // Sent as the user types: the file's own settings are read back once
  // no change of them is on its way, so an earlier answer never shows
  // over newer input. Rejects with the refusal for the field to show.
  const changeField = (key: string, value: unknown) => {
    const update = fieldUpdate(key, value);
    if (scope === "file" && effective) setEffective({ ...effective, ...update });
    if (scope === "batch") setBatchEdits((edits) => ({ ...edits, ...update }));
    const dropEdit = () =>
      setBatchEdits((edits) => {
        const left = { ...edits };
        for (const changed of Object.keys(update))
          if (JSON.stringify(left[changed]) === JSON.stringify(update[changed])) delete left[changed];
        return left;
      });
    if (scope === "file") fileEditsRunning.current += 1;
    return compress.updateSettings(scope, targetPath, update).finally(() => {
      if (scope === "batch") dropEdit();
      else if (--fileEditsRunning.current === 0) afterFileChange();
    });
  };

  const applyFallback = (fallback: string) => {
    compress
      .updateSettings(scope, targetPath, { encoder: fallback, tune: "none" })
      .then(() => {
        if (scope === "file") afterFileChange();
      })
      .catch(() => undefined);
  };

  const savePreset = (name: string) => compress.savePreset(name).catch(() => undefined);

  const saveChanges = () => {
    const name = activeRow?.name ?? state.preset_name;
    compress
      .savePreset(name)
      .then(() => alert(`Saved changes to "${name}".`, { title: "Preset saved" }))
      .catch(() => undefined);
  };

  const submitSaveAs = () => {
    const name = saveAsName.trim();
    setSaveAsOpen(false);
    if (name) void savePreset(name);
  };

  const skipCompression = () => {
    for (const file of listed)
      if (!queueStatus(file.path)) compress.toggleEncode(file.path, false).catch(() => undefined);
    onContinueToOrganise();
  };

  const openCommand = () => {
    if (!selectedPath) return;
    setCommandOpen(true);
    compress
      .getCommand(selectedPath)
      .then(setCommandView, (error: unknown) =>
        setCommandView({ command: "", warnings: [errorText(error)], estimated_size: "", settings_key: "" }),
      );
  };

  const fallback = unavailable ? encoderUnavailability(encoderInView).fallback : null;
  const sample = selectedPath ? samples[selectedPath] : undefined;
  const otherRunning = Object.entries(samples).some(
    ([path, entry]) => path !== selectedPath && entry.status === "running",
  );
  const refreshKey = `${settingsSignature}|${signature}|${String(meta?.encode_enabled)}|${status ?? ""}`;

  let body;
  if (!selectedPath) {
    body = <p className={styles.empty}>Select a file</p>;
  } else if (tab === "audio") {
    body = (
      <AudioChoicesView
        settings={batch}
        path={selectedPath}
        fileName={fileName(selectedPath)}
        refreshKey={refreshKey}
        loadTracks={compress.getAudioTracks}
        locked={locked}
        onPreferencesChange={(preferences) =>
          compress.updateSettings("batch", null, { audio_preferences: preferences }).catch(() => undefined)
        }
        onSharedFieldChange={(key, value) =>
          compress.updateSettings("batch", null, { [key]: value }).catch(() => undefined)
        }
        onSetOverride={(trackIndex, choice) =>
          compress.setAudioOverride(selectedPath, trackIndex, choice).finally(afterFileChange)
        }
      />
    );
  } else if (tab === "summary") {
    body = (
      <>
        <div className={styles.summaryRow}>
          <div className={styles.previewColumn}>
            <div className={styles.previewFrame}>
              {preview && <img className={styles.previewImage} src={preview} alt="Preview frame" />}
              {previewLoading && <div className={styles.previewLoading}>Loading preview…</div>}
            </div>
            <div className={styles.previewNav}>
              <Button variant="tiny" onClick={() => setPosition((at) => (at - 1 + 10) % 10)}>
                ← Prev
              </Button>
              <span className={styles.position}>Frame {position + 1} / 10</span>
              <Button variant="tiny" onClick={() => setPosition((at) => (at + 1) % 10)}>
                Next →
              </Button>
            </div>
          </div>
          <dl className={styles.summaryList} aria-label="Summary">
            <div className={styles.summaryCell}>
              <dt className={styles.summaryKey}>Source format</dt>
              <dd className={styles.summaryValue}>{sourceFormatLabel(meta?.container)}</dd>
            </div>
            {summary
              ? summary.map(([label, value]) => (
                  <div key={label} className={styles.summaryCell}>
                    <dt className={styles.summaryKey}>{label}</dt>
                    <dd className={styles.summaryValue}>{value}</dd>
                  </div>
                ))
              : Array.from({ length: 7 }, (_, at) => (
                  <div key={at} className={classNames(styles.summaryCell, styles.summarySkeleton)} aria-hidden="true">
                    <span className={styles.bar} style={{ width: 64 }} />
                    <span className={styles.bar} style={{ width: 88 }} />
                  </div>
                ))}
          </dl>
        </div>
        {commandView && commandView.warnings.length > 0 && (
          <p className={styles.warnings}>{commandView.warnings.join(" ")}</p>
        )}
        {commandView && (
          <div className={styles.commandBox}>
            <span className={styles.commandLabel}>
              Resulting command {commandView.estimated_size ? `· est. ${commandView.estimated_size}` : ""}
            </span>
            <code className={styles.command} data-testid="compress-command">
              {commandView.command}
            </code>
          </div>
        )}
        {commandView && commandView.command !== "" && (
          <SampleTestBox
            entry={sample}
            settingsKey={commandView.settings_key || null}
            otherRunning={otherRunning}
            durationMs={duration}
            onTest={() => void compress.testSample(selectedPath)}
            onCancel={() => void compress.cancelSample().catch(() => undefined)}
            onCompare={() => setComparing(true)}
          />
        )}
      </>
    );
  } else if (scope === "file" && !effective) {
    body = <p className={styles.empty}>Loading…</p>;
  } else {
    const formLocked = scope === "file" && locked;
    body = (
      <div className={classNames(styles.form, formLocked && styles.lockedForm)} inert={formLocked}>
        <EncodeSettingsForm
          tab={tab}
          settings={shownSettings ?? {}}
          context={{ encoder_capabilities: capabilities }}
          onChange={changeField}
        />
      </div>
    );
  }

  const options = presetOptions(presets, state.active_preset_id);
  const setCount = setToCompressCount(listed, fileMeta);

  return (
    <div className={styles.view}>
      <div className={styles.scroll}>
        <div className={styles.split}>
          <aside className={styles.filePane} aria-label="Files">
            <div className={styles.paneHeading}>Files</div>
            <div className={styles.fileList}>
              {listed.map((file) => (
                <FileRow
                  key={file.path}
                  path={file.path}
                  selected={file.path === selectedPath}
                  status={queueStatus(file.path)}
                  meta={fileMeta[file.path]}
                  onSelect={setSelected}
                  onRemove={removeFile}
                  onToggle={toggleFile}
                />
              ))}
            </div>
            <div className={styles.scopeBlock}>
              <span className={styles.scopeLabel}>Settings apply to</span>
              <SegmentedControl
                aria-label="Settings apply to"
                options={scopeOptions.map((option) => ({ ...option, disabled: tab === "audio" }))}
                value={scope}
                onChange={(value) => setScope(value as Scope)}
              />
              {tab === "audio" && (
                <p className={styles.scopeNote}>
                  On Audio: preferences cover every file, overrides one track of one file.
                </p>
              )}
              {scope === "file" && meta?.has_override && !locked && selectedPath && (
                <Button
                  onClick={() =>
                    compress
                      .resetOverride(selectedPath)
                      .then(afterFileChange)
                      .catch(() => undefined)
                  }
                >
                  Reset this file to batch settings
                </Button>
              )}
            </div>
          </aside>
          <section className={styles.encPanel} aria-label="Encode settings">
            <div className={styles.presetBar}>
              <SelectField
                aria-label="Encode preset"
                className={styles.presetSelect}
                options={options}
                value={state.active_preset_id ?? ""}
                onChange={(event) => compress.selectPreset(event.target.value).catch(() => undefined)}
              />
              {state.preset_dirty && (
                <button
                  type="button"
                  className={styles.textButton}
                  title="Discard changes and reload the preset"
                  onClick={() => compress.revert().catch(() => undefined)}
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
                    state.active_preset_id && compress.setDefaultPreset(state.active_preset_id).catch(() => undefined)
                  }
                >
                  Set as default
                </button>
              )}
              <button type="button" className={styles.barButton} onClick={onOpenPresets}>
                Presets…
              </button>
              <button type="button" className={styles.barButton} disabled={!selectedPath} onClick={openCommand}>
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
            {unavailable && (
              <div className={styles.encoderNote} role="note">
                <span className={styles.encoderNoteText}>
                  {encoderUnavailability(encoderInView).message} Files can't be compressed with it here.
                </span>
                {fallback && !(scope === "file" && locked) && (
                  <Button variant="tiny" onClick={() => applyFallback(fallback)}>
                    Use {encoderLabel(fallback)}
                  </Button>
                )}
              </div>
            )}
            {status && (
              <p className={styles.lockedNote}>
                {queueLockTexts[status].explanation} Changes to “All files” only reach files not already in the queue.
              </p>
            )}
            <div className={styles.tabStrip} role="tablist" aria-label="Encode settings">
              {tabs.map(([id, label]) => (
                <button
                  key={id}
                  type="button"
                  role="tab"
                  aria-selected={tab === id}
                  className={classNames(styles.tab, tab === id && styles.active)}
                  onClick={() => setTab(id)}
                >
                  {label}
                </button>
              ))}
            </div>
            <div className={styles.encScroll} role="tabpanel">
              {body}
            </div>
          </section>
        </div>
      </div>
      <footer className={styles.footer}>
        <span className={styles.footerCount}>
          {setCount} of {countText(listed.length, "file", "files")} set to compress.
        </span>
        <div className={styles.footerButtons}>
          <Button onClick={skipCompression}>Skip compression</Button>
          <Button variant="primary" onClick={onContinueToOrganise}>
            Continue to organising
          </Button>
        </div>
      </footer>
      {comparing && selectedPath && sample?.status === "done" && (
        <BeforeAfterViewer
          path={selectedPath}
          result={sample.result}
          loadFrame={compress.getSampleFrame}
          onClose={() => setComparing(false)}
        />
      )}
      {commandOpen && (
        <CommandDialog command={commandView ? commandView.command : null} onClose={() => setCommandOpen(false)} />
      )}
    </div>
  );
}
