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

export { styles as subtitleDialogStyles };
