import { useRef, type ReactNode } from "react";
import { Button } from "../controls/Button";
import { useModal } from "../controls/useModal";
import styles from "./SubtitleDialog.module.css";

export interface SubtitleDialogProps {
  title: ReactNode;
  meta: ReactNode;
  closeLabel: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
}

// The frame every subtitle dialog is drawn in: a backdrop that closes it on
// a click, and a box with a header (title, meta line, close button), a body
// and an optional footer. Escape closes it, unless a view inside takes
// the key first.
export function SubtitleDialog({
  title,
  meta,
  closeLabel,
  onClose,
  children,
  footer,
  wide = false,
}: SubtitleDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  useModal(box, onClose);
  return (
    <div
      ref={box}
      className={styles.backdrop}
      role="dialog"
      aria-modal="true"
      aria-label={typeof title === "string" ? title : undefined}
      onClick={onClose}
    >
      <div
        className={wide ? `${styles.dialog} ${styles.wide}` : styles.dialog}
        onClick={(event) => event.stopPropagation()}
      >
        <header className={styles.header}>
          <div>
            <div className={styles.title}>{title}</div>
            <div className={styles.meta}>{meta}</div>
          </div>
          <Button variant="icon" className={styles.close} aria-label={closeLabel} onClick={onClose}>
            ×
          </Button>
        </header>
        {children}
        {footer}
      </div>
    </div>
  );
}

// A message in place of the cue list: loading, empty, or an error.
export function ListMessage({ error = false, children }: { error?: boolean; children: ReactNode }) {
  return (
    <div className={error ? `${styles.message} ${styles.error}` : styles.message} role={error ? "alert" : undefined}>
      {children}
    </div>
  );
}

export interface SaveFooterProps {
  // What saving does, in place of which the save's error shows.
  note: ReactNode;
  error?: string | null;
  saving: boolean;
  // Save stays disabled while there is nothing to save.
  nothingToSave: boolean;
  onCancel: () => void;
  onSave: () => void;
}

// The footer of a dialog that saves its changes: a note, Cancel and Save.
// Both buttons rest while a save runs.
export function SaveFooter({ note, error = null, saving, nothingToSave, onCancel, onSave }: SaveFooterProps) {
  return (
    <footer className={styles.footer}>
      <span className={error ? styles.footerError : styles.hint}>{error ?? note}</span>
      <span className={styles.footerButtons}>
        <Button variant="tiny" disabled={saving} onClick={onCancel}>
          Cancel
        </Button>
        <Button variant="primary" disabled={saving || nothingToSave} onClick={onSave}>
          {saving ? "Saving…" : "Save"}
        </Button>
      </span>
    </footer>
  );
}

export { styles as subtitleDialogStyles };
