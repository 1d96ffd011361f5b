import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { InfoTip } from "./Tooltip";
import styles from "./RangeField.module.css";

export interface RangeFieldProps {
  label: ReactNode;
  tip?: string;
  value: number;
  min?: number;
  max?: number;
  step?: number;
  disabled?: boolean;
  onCommit: (value: number) => void;
}

export const rangeCommitDelayMs = 150;

export function clampToRange(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), max);
}

// A slider whose value shows at once while dragged and is reported 150 ms
// after the last movement.
export function RangeField({ label, tip, value, min = 0, max = 51, step = 1, disabled, onCommit }: RangeFieldProps) {
  const id = useId();
  const [shown, setShown] = useState(() => clampToRange(value, min, max));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const commit = useRef(onCommit);
  commit.current = onCommit;

  useEffect(() => {
    setShown(clampToRange(value, min, max));
  }, [value, min, max]);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const change = (next: number) => {
    setShown(next);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      commit.current(next);
    }, rangeCommitDelayMs);
  };

  return (
    <div className={styles.range}>
      <div className={styles.labelRow}>
        <label htmlFor={id}>{label}</label>
        {tip && <InfoTip tip={tip} />}
      </div>
      <div className={styles.sliderRow}>
        <input
          id={id}
          type="range"
          className={styles.slider}
          min={min}
          max={max}
          step={step}
          value={shown}
          disabled={disabled}
          onChange={(event) => change(Number(event.target.value))}
        />
        <span className={styles.value}>{shown}</span>
      </div>
    </div>
  );
}
