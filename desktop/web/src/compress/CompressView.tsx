import { useCallback, useMemo, useState } from "react";
import type { SessionFileRecord } from "../bridge/records";
import { Button, classNames } from "../controls/Button";
import { queueLockTexts } from "../controls/QueueLockBadge";
import { countText, fileName } from "../format/text";
import { AudioChoicesView } from "./AudioChoicesView";
import { BeforeAfterViewer } from "./BeforeAfterViewer";
import { CommandDialog } from "./CommandDialog";
import { CompressFileList, type QueueStatus } from "./CompressFileList";
import { filesSignature, setToCompressCount } from "./compressModel";
import { useCompressState, type CompressStore, type Scope } from "./compressStore";
import { CompressSummary } from "./CompressSummary";
import { EncodeSettingsForm } from "./EncodeSettingsForm";
import type { FormTab } from "./encodeFields";
import { encoderLabel, encoderUnavailability } from "./encoders";
import { useFileMetaReads } from "./fileMetaReads";
import { PresetBar } from "./PresetBar";
import { useSelectedFileReads } from "./selectedFileReads";
import { useSettingsEdits } from "./settingsEdits";
import styles from "./CompressView.module.css";

export type { QueueStatus } from "./CompressFileList";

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
  const { state, fileMeta, presets, samples } = useCompressState(compress);
  const [selected, setSelected] = useState<string | null>(null);
  const [scope, setScope] = useState<Scope>("batch");
  const [tab, setTab] = useState<Tab>("summary");
  const [comparing, setComparing] = useState(false);
  const [commandOpen, setCommandOpen] = useState(false);

  const listed = useMemo(() => files.filter((file) => !file.error), [files]);
  // A file is always selected while any is listed.
  const selectedFile = listed.find((file) => file.path === selected) ?? listed[0];
  const selectedPath = selectedFile ? selectedFile.path : null;
  if (selectedPath !== selected) setSelected(selectedPath);
  // Another file: the comparison closes.
  const [comparedFor, setComparedFor] = useState(selectedPath);
  if (comparedFor !== selectedPath) {
    setComparedFor(selectedPath);
    setComparing(false);
  }
  const status = selectedPath ? queueStatus(selectedPath) : undefined;
  const locked = status !== undefined;
  const meta = selectedPath ? fileMeta[selectedPath] : undefined;
  const batch = state?.batch_settings ?? {};
  const settingsSignature = JSON.stringify(batch);
  const signature = filesSignature(listed);

  useFileMetaReads(compress, listed.map((file) => file.path).join("\n"), `${settingsSignature}|${signature}`);
  const reads = useSelectedFileReads(compress, selectedFile, scope, settingsSignature);
  const edits = useSettingsEdits(compress, scope, selectedPath, batch, reads);
  const { fileChanged } = reads;

  // Stable for the memoised file rows.
  const removeFile = useCallback(
    (path: string) => {
      setSelected((now) => (now === path ? null : now));
      onRemoveFile(path);
    },
    [onRemoveFile],
  );
  const toggleFile = useCallback(
    (path: string, checked: boolean) =>
      compress
        .toggleEncode(path, checked)
        .then(() => fileChanged(path))
        .catch(() => undefined),
    [compress, fileChanged],
  );

  if (!state) return null;

  const capabilities = state.encoder_capabilities;
  const encoderInView = String((scope === "file" ? reads.effective?.encoder : batch.encoder) ?? "");
  const unavailable = encoderInView !== "" && capabilities[encoderInView] === false;
  const fallback = unavailable ? encoderUnavailability(encoderInView).fallback : null;
  const sample = selectedPath ? samples[selectedPath] : undefined;
  const otherRunning = Object.entries(samples).some(
    ([path, entry]) => path !== selectedPath && entry.status === "running",
  );
  const refreshKey = `${settingsSignature}|${signature}|${String(meta?.encode_enabled)}|${status ?? ""}`;

  const skipCompression = () => {
    for (const file of listed)
      if (!queueStatus(file.path)) compress.toggleEncode(file.path, false).catch(() => undefined);
    onContinueToOrganise();
  };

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
          compress.setAudioOverride(selectedPath, trackIndex, choice).finally(() => fileChanged(selectedPath))
        }
      />
    );
  } else if (tab === "summary") {
    body = (
      <CompressSummary
        reads={reads}
        meta={meta}
        sample={sample}
        otherRunning={otherRunning}
        durationMs={selectedFile?.duration_ms ?? 0}
        onTest={() => void compress.testSample(selectedPath)}
        onCancel={() => void compress.cancelSample().catch(() => undefined)}
        onCompare={() => setComparing(true)}
      />
    );
  } else if (!edits.shown) {
    body = <p className={styles.empty}>Loading…</p>;
  } else {
    const formLocked = scope === "file" && locked;
    body = (
      <div className={classNames(styles.form, formLocked && styles.lockedForm)} inert={formLocked}>
        <EncodeSettingsForm
          tab={tab}
          settings={edits.shown}
          context={{ encoder_capabilities: capabilities }}
          onChange={edits.change}
        />
      </div>
    );
  }

  return (
    <div className={styles.view}>
      <div className={styles.scroll}>
        <div className={styles.split}>
          <CompressFileList
            files={listed}
            selectedPath={selectedPath}
            fileMeta={fileMeta}
            queueStatus={queueStatus}
            onSelect={setSelected}
            onRemove={removeFile}
            onToggle={toggleFile}
            scope={scope}
            onScopeChange={setScope}
            audioTab={tab === "audio"}
            onResetOverride={
              scope === "file" && meta?.has_override && !locked && selectedPath
                ? () =>
                    compress
                      .resetOverride(selectedPath)
                      .then(() => fileChanged(selectedPath))
                      .catch(() => undefined)
                : null
            }
          />
          <section className={styles.encPanel} aria-label="Encode settings">
            <PresetBar
              store={compress}
              state={state}
              presets={presets}
              onOpenCommand={
                selectedPath
                  ? () => {
                      setCommandOpen(true);
                      reads.readCommandNow();
                    }
                  : null
              }
              onOpenPresets={onOpenPresets}
            />
            {unavailable && (
              <div className={styles.encoderNote} role="note">
                <span className={styles.encoderNoteText}>
                  {encoderUnavailability(encoderInView).message} Files can't be compressed with it here.
                </span>
                {fallback && !(scope === "file" && locked) && (
                  <Button variant="tiny" onClick={() => edits.switchEncoder(fallback)}>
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
          {setToCompressCount(listed, fileMeta)} of {countText(listed.length, "file", "files")} set to compress.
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
        <CommandDialog
          command={reads.commandView ? reads.commandView.command : null}
          onClose={() => setCommandOpen(false)}
        />
      )}
    </div>
  );
}
