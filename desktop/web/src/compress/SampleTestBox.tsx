import { Button } from "../controls/Button";
import type { SampleEntry } from "./compressStore";
import { clockText } from "../format/text";
import { comparedWithSource, durationText, sizeText } from "./sampleFormat";
import styles from "./SampleTestBox.module.css";

export interface SampleTestBoxProps {
  entry: SampleEntry | undefined;
  // The settings of the file's current command view, when there is one.
  settingsKey: string | null;
  otherRunning: boolean;
  durationMs: number;
  onTest: () => void;
  onCancel: () => void;
  onCompare: () => void;
}

const isShort = (durationMs: number) => durationMs > 0 && durationMs <= 60_000;

// Turns the settings-only estimate into a measurement: a test encode of a
// minute from the middle (or of a short file whole), scaled to the file.
export function SampleTestBox({
  entry,
  settingsKey,
  otherRunning,
  durationMs,
  onTest,
  onCancel,
  onCompare,
}: SampleTestBoxProps) {
  const short = isShort(durationMs);

  if (entry?.status === "running") {
    const percent = entry.percent === null ? null : Math.min(Math.max(entry.percent, 0), 100);
    return (
      <div className={styles.box} aria-live="polite" data-testid="sample-test">
        <div className={styles.top}>
          <span className={styles.label}>
            {short ? "Encoding the whole file" : "Encoding a minute from the middle"}
            {percent !== null && ` · ${Math.floor(percent)}%`}
          </span>
          <Button variant="tiny" onClick={onCancel}>
            Cancel
          </Button>
        </div>
        <div className={styles.track}>
          {percent === null ? (
            <div className={styles.sliding} />
          ) : (
            <div className={styles.fill} style={{ width: `${percent}%` }} />
          )}
        </div>
      </div>
    );
  }

  if (entry?.status === "done") {
    const result = entry.result;
    const stale = settingsKey !== null && settingsKey !== result.settings_key;
    const whole = result.len_ms >= result.duration_ms;
    const prefix = whole ? "" : "About ";
    const compared = comparedWithSource(result.whole_file_bytes, result.source_bytes);
    const explained = whole
      ? "The file is a minute or shorter, so the whole of it was encoded: these are its real figures, not scaled up."
      : `Measured on ${durationText(result.len_ms)} from ${clockText(result.start_ms)}, which took ${durationText(result.encode_ms)} to encode. A grainier or busier stretch of the film would come out bigger.`;
    const notes = result.notes.length > 0 ? `${explained} ${result.notes.join(" ")}` : explained;
    return (
      <div className={styles.box} data-testid="sample-test">
        <div className={styles.top}>
          <span className={styles.label}>{whole ? "Test encode" : "Tested sample"}</span>
          {stale && <span className={styles.stale}>The settings have changed since. Test again to measure them.</span>}
        </div>
        <div className={stale ? `${styles.figures} ${styles.faded}` : styles.figures}>
          <span>
            <b>
              {prefix}
              {sizeText(result.whole_file_bytes)}
            </b>{" "}
            for the whole file{compared && `, ${compared}`}
          </span>
          <span>
            <b>
              {prefix}
              {durationText(result.whole_file_encode_ms)}
            </b>{" "}
            to encode it on this PC
          </span>
        </div>
        <p className={styles.note}>{notes}</p>
        <div className={styles.actions}>
          <Button variant="tiny" disabled={stale} onClick={onCompare}>
            Compare before and after
          </Button>
          <Button variant="tiny" disabled={otherRunning} onClick={onTest}>
            Test again
          </Button>
        </div>
      </div>
    );
  }

  const title = otherRunning
    ? "Another file's sample is encoding"
    : short
      ? "Encodes this file, which is a minute or shorter, with these settings, then shows its size and encoding time, and the picture before and after"
      : "Encodes a minute from the middle of this file with these settings, then shows the size and encoding time for the whole file, and the picture before and after";
  return (
    <div className={styles.offer} data-testid="sample-test">
      {entry?.status === "error" && <span className={styles.error}>Couldn't test a sample: {entry.message}</span>}
      <span className={styles.estimate}>The size above is estimated from the settings alone.</span>
      <Button variant="tiny" disabled={otherRunning} title={title} onClick={onTest}>
        Test a sample
      </Button>
    </div>
  );
}
