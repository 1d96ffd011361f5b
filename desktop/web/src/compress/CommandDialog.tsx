import { useRef } from "react";
import { Button } from "../controls/Button";
import { useModal } from "../controls/useModal";
import styles from "./CompressView.module.css";

// The whole ffmpeg command of the selected file, to read and copy.
export function CommandDialog({ command, onClose }: { command: string | null; onClose: () => void }) {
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
