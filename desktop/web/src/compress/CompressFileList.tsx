import { memo } from "react";
import type { CompressFileMeta, SessionFileRecord } from "../bridge/records";
import { Button, classNames } from "../controls/Button";
import { queueLockTexts, type QueueLockStatus } from "../controls/QueueLockBadge";
import { SegmentedControl } from "../controls/SegmentedControl";
import { BreakableName } from "../format/nameBreaks";
import { fileName } from "../format/text";
import type { Scope } from "./compressStore";
import styles from "./CompressView.module.css";

export type QueueStatus = QueueLockStatus | undefined;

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

export interface CompressFileListProps {
  files: readonly SessionFileRecord[];
  selectedPath: string | null;
  fileMeta: Readonly<Record<string, CompressFileMeta>>;
  queueStatus: (path: string) => QueueStatus;
  // Stable across renders, for the memoised rows.
  onSelect: (path: string) => void;
  onRemove: (path: string) => void;
  onToggle: (path: string, checked: boolean) => void;
  scope: Scope;
  onScopeChange: (scope: Scope) => void;
  // On the Audio tab the scope is fixed: preferences for all, overrides per track.
  audioTab: boolean;
  // Offered when the selected file has its own settings and may change them.
  onResetOverride: (() => void) | null;
}

// The Compress stage's left pane: the files, and which of them the
// settings apply to.
export function CompressFileList({
  files,
  selectedPath,
  fileMeta,
  queueStatus,
  onSelect,
  onRemove,
  onToggle,
  scope,
  onScopeChange,
  audioTab,
  onResetOverride,
}: CompressFileListProps) {
  return (
    <aside className={styles.filePane} aria-label="Files">
      <div className={styles.paneHeading}>Files</div>
      <div className={styles.fileList}>
        {files.map((file) => (
          <FileRow
            key={file.path}
            path={file.path}
            selected={file.path === selectedPath}
            status={queueStatus(file.path)}
            meta={fileMeta[file.path]}
            onSelect={onSelect}
            onRemove={onRemove}
            onToggle={onToggle}
          />
        ))}
      </div>
      <div className={styles.scopeBlock}>
        <span className={styles.scopeLabel}>Settings apply to</span>
        <SegmentedControl
          aria-label="Settings apply to"
          options={scopeOptions.map((option) => ({ ...option, disabled: audioTab }))}
          value={scope}
          onChange={(value) => onScopeChange(value as Scope)}
        />
        {audioTab && (
          <p className={styles.scopeNote}>On Audio: preferences cover every file, overrides one track of one file.</p>
        )}
        {onResetOverride && <Button onClick={onResetOverride}>Reset this file to batch settings</Button>}
      </div>
    </aside>
  );
}
