import { useEffect, useState } from "react";
import type { SkippedInput } from "../bridge/commands";
import { Button, classNames } from "../controls/Button";
import { TextField } from "../controls/TextField";
import styles from "./DropZone.module.css";

export interface DropZoneProps {
  compact: boolean;
  disabled: boolean;
  dragOver: boolean;
  // Whether a scan is running, and what the scans so far skipped: a typed
  // path stays in the box until its scan ends without skipping it.
  scanning: boolean;
  skipped: readonly SkippedInput[];
  onScan: (paths: string[]) => void;
  onAddFiles: () => void;
  onAddFolder: () => void;
}

// Asks for the first files: a path typed in, the file dialogs, or (in its
// full form) a drop anywhere on the window, which the shell takes.
export function DropZone(props: DropZoneProps) {
  const { compact, disabled, dragOver, scanning, skipped, onScan, onAddFiles, onAddFolder } = props;
  const [text, setText] = useState("");
  // The typed path whose scan is on its way, and whether it has started.
  const [sent, setSent] = useState<{ path: string; started: boolean } | null>(null);

  useEffect(() => {
    if (!sent) return;
    if (scanning) {
      if (!sent.started) setSent({ ...sent, started: true });
      return;
    }
    if (!sent.started) return;
    // A path the scan skipped stays, so that one wrong letter is mended
    // where it was typed; one the scan took leaves the box empty.
    if (!skipped.some((item) => item.path.trim() === sent.path))
      setText((now) => (now.trim() === sent.path ? "" : now));
    setSent(null);
  }, [sent, scanning, skipped]);

  return (
    <div className={styles.dropZone}>
      <div className={styles.pathRow}>
        <TextField
          className={styles.pathField}
          aria-label="File or folder path"
          placeholder="File or folder path on this machine, e.g. /home/you/Videos/Movie.mkv"
          value={text}
          disabled={disabled}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== "Enter") return;
            const path = text.trim();
            if (path === "") return;
            setSent({ path, started: false });
            onScan([path]);
          }}
        />
        <Button variant="primary" disabled={disabled} onClick={onAddFiles}>
          Add
        </Button>
        <Button disabled={disabled} onClick={onAddFolder}>
          Add folder
        </Button>
      </div>
      {!compact && (
        <>
          <div
            className={classNames(styles.dropArea, dragOver && styles.dragover, disabled && styles.disabled)}
            data-testid="drop-area"
          >
            <span className={styles.plus} aria-hidden="true">
              +
            </span>
            <div className={styles.title}>Drop video files or a folder here</div>
            <p className={styles.text}>
              QuillBarrow reads every track, proposes a verdict for each one, and suggests a clean filename. Nothing is
              written until you say so.
            </p>
          </div>
          <div className={styles.steps}>
            <Step
              label="Step 1 · Inspect"
              body="Every audio and subtitle track gets a verdict and a confidence score."
            />
            <Step label="Step 2 · Decide" body="Anything under your confidence threshold waits for you." />
            <Step label="Step 3 · Write" body="Re-encode, remux or rename in one queue you can pause." />
          </div>
        </>
      )}
    </div>
  );
}

function Step({ label, body }: { label: string; body: string }) {
  return (
    <div className={styles.step}>
      <div className={styles.stepLabel}>{label}</div>
      <div className={styles.stepBody}>{body}</div>
    </div>
  );
}
