import { useState } from "react";
import { Button, classNames } from "../controls/Button";
import { TextField } from "../controls/TextField";
import styles from "./DropZone.module.css";

export interface DropZoneProps {
  compact: boolean;
  disabled: boolean;
  dragOver: boolean;
  onScan: (paths: string[]) => void;
  onAddFiles: () => void;
  onAddFolder: () => void;
}

// Asks for the first files: a path typed in, the file dialogs, or (in its
// full form) a drop anywhere on the window, which the shell takes.
export function DropZone({ compact, disabled, dragOver, onScan, onAddFiles, onAddFolder }: DropZoneProps) {
  const [text, setText] = useState("");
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
            setText("");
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
