import { useEffect, useRef, useState, type PointerEvent } from "react";
import { createPortal } from "react-dom";
import { errorText } from "../bridge/bridge";
import { classNames } from "../controls/Button";
import { useModal } from "../controls/useModal";
import { clockText } from "../format/text";
import styles from "./BeforeAfterViewer.module.css";
import type { SampleTestResult } from "../bridge/records";

export interface BeforeAfterViewerProps {
  path: string;
  result: SampleTestResult;
  loadFrame: (path: string, frame: number, side: "before" | "after") => Promise<string>;
  onClose: () => void;
}

type Zoom = "fit" | "actual";
interface Pair {
  before: string;
  after: string;
}

export function dividerAt(pointerX: number, left: number, width: number): number | null {
  if (!(width > 0)) return null;
  return Math.min(Math.max(((pointerX - left) / width) * 100, 0), 100);
}

// A frame of the encoded sample laid over the same frame of the source,
// cropped and scaled alike, with a divider the user drags.
export function BeforeAfterViewer({ path, result, loadFrame, onClose }: BeforeAfterViewerProps) {
  const [frame, setFrame] = useState(1);
  const [zoom, setZoom] = useState<Zoom>("fit");
  const [divider, setDivider] = useState(50);
  const [pair, setPair] = useState<Pair | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [dragging, setDragging] = useState(false);
  const stage = useRef<HTMLDivElement>(null);
  const shown = useRef<Pair | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useModal(box, onClose);

  useEffect(() => {
    let superseded = false;
    setLoading(true);
    setError(null);
    Promise.all([loadFrame(path, frame, "before"), loadFrame(path, frame, "after")]).then(
      ([before, after]) => {
        if (superseded) {
          URL.revokeObjectURL(before);
          URL.revokeObjectURL(after);
          return;
        }
        if (shown.current) {
          URL.revokeObjectURL(shown.current.before);
          URL.revokeObjectURL(shown.current.after);
        }
        shown.current = { before, after };
        setPair(shown.current);
        setLoading(false);
      },
      (failure: unknown) => {
        if (superseded) return;
        setError(errorText(failure));
        setLoading(false);
      },
    );
    return () => {
      superseded = true;
    };
  }, [path, frame, loadFrame]);

  useEffect(
    () => () => {
      if (shown.current) {
        URL.revokeObjectURL(shown.current.before);
        URL.revokeObjectURL(shown.current.after);
      }
    },
    [],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "ArrowLeft") setDivider((at) => Math.max(at - 5, 0));
      else if (event.key === "ArrowRight") setDivider((at) => Math.min(at + 5, 100));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const follow = (event: PointerEvent<HTMLDivElement>) => {
    const box = stage.current?.getBoundingClientRect();
    if (!box) return;
    const at = dividerAt(event.clientX, box.left, box.width);
    if (at !== null) setDivider(at);
  };

  const size = result.width && result.height ? ` (${result.width}×${result.height})` : "";

  let body;
  if (error !== null) body = <p className={styles.message}>{error}</p>;
  else if (pair === null) body = <p className={styles.message}>Taking the frames…</p>;
  else
    body = (
      <div
        ref={stage}
        className={styles.stage}
        onPointerDown={(event) => {
          setDragging(true);
          event.currentTarget.setPointerCapture?.(event.pointerId);
          follow(event);
        }}
        onPointerMove={(event) => dragging && follow(event)}
        onPointerUp={() => setDragging(false)}
        onPointerCancel={() => setDragging(false)}
      >
        <img className={styles.picture} src={pair.before} alt="Source" draggable={false} />
        <img
          className={styles.encoded}
          src={pair.after}
          alt="Encoded"
          draggable={false}
          style={{ clipPath: `inset(0 0 0 ${divider}%)` }}
        />
        <div className={styles.divider} style={{ left: `${divider}%` }} />
        <span className={classNames(styles.side, styles.sideLeft)}>Source</span>
        <span className={classNames(styles.side, styles.sideRight)}>Encoded</span>
        {loading && <div className={styles.cover}>Taking the frames…</div>}
      </div>
    );

  return createPortal(
    <div ref={box} className={styles.viewer} role="dialog" aria-modal="true" aria-label="Before and after">
      <header className={styles.header}>
        <span className={styles.title}>Before and after</span>
        <div className={styles.buttons} role="group" aria-label="Frame">
          {result.frame_offsets_ms.map((offset, index) => (
            <button
              key={offset}
              type="button"
              className={classNames(styles.choice, index === frame && styles.active)}
              aria-pressed={index === frame}
              onClick={() => setFrame(index)}
            >
              {clockText(result.start_ms + offset)}
            </button>
          ))}
        </div>
        <div className={styles.zoom} role="group" aria-label="Zoom">
          {(
            [
              ["fit", "Fit"],
              ["actual", "100%"],
            ] as const
          ).map(([value, label]) => (
            <button
              key={value}
              type="button"
              className={classNames(styles.choice, zoom === value && styles.active)}
              aria-pressed={zoom === value}
              onClick={() => setZoom(value)}
            >
              {label}
            </button>
          ))}
        </div>
        <button type="button" className={styles.close} aria-label="Close comparison" onClick={onClose}>
          ✕
        </button>
      </header>
      <div className={classNames(styles.body, zoom === "fit" ? styles.fit : styles.actual)}>{body}</div>
      <footer className={styles.footer}>
        Drag across the picture, or use ← and →, to move the divider. The source is cropped and sized like the encode
        {size}, and not encoded, so only the encoding differs.
      </footer>
    </div>,
    document.body,
  );
}
