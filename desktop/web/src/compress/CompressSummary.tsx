import type { CompressFileMeta } from "../bridge/records";
import { Button, classNames } from "../controls/Button";
import { sourceFormatLabel } from "./compressModel";
import type { SampleEntry } from "./compressStore";
import { SampleTestBox } from "./SampleTestBox";
import { previewFrames, type SelectedFileReads } from "./selectedFileReads";
import styles from "./CompressView.module.css";

// Rows drawn while the summary is being read.
const skeletonRows = 7;

export interface CompressSummaryProps {
  reads: SelectedFileReads;
  meta: CompressFileMeta | undefined;
  sample: SampleEntry | undefined;
  // Another file's sample is encoding.
  otherRunning: boolean;
  durationMs: number;
  onTest: () => void;
  onCancel: () => void;
  onCompare: () => void;
}

// The Summary tab: a frame of the file, what the settings will make of it,
// the resulting command and a sample test of it.
export function CompressSummary({
  reads,
  meta,
  sample,
  otherRunning,
  durationMs,
  onTest,
  onCancel,
  onCompare,
}: CompressSummaryProps) {
  const { preview, previewLoading, position, summary, commandView } = reads;
  return (
    <>
      <div className={styles.summaryRow}>
        <div className={styles.previewColumn}>
          <div className={styles.previewFrame}>
            {preview && <img className={styles.previewImage} src={preview} alt="Preview frame" />}
            {previewLoading && <div className={styles.previewLoading}>Loading preview…</div>}
          </div>
          <div className={styles.previewNav}>
            <Button variant="tiny" onClick={() => reads.stepPosition(-1)}>
              ← Prev
            </Button>
            <span className={styles.position}>
              Frame {position + 1} / {previewFrames}
            </span>
            <Button variant="tiny" onClick={() => reads.stepPosition(1)}>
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
            : Array.from({ length: skeletonRows }, (_, at) => (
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
          durationMs={durationMs}
          onTest={onTest}
          onCancel={onCancel}
          onCompare={onCompare}
        />
      )}
    </>
  );
}
