import { useEffect, useRef } from "react";
import { keyIsFree, trackKey, type KeyboardRow, type TrackPosition } from "./trackTable";

export interface TrackKeyboard {
  enabled: boolean;
  rows: readonly KeyboardRow[];
  selected: TrackPosition | null;
  select: (position: TrackPosition) => void;
  setRemove: (row: KeyboardRow, remove: boolean) => void;
}

// One handler on the window's key presses while the view is shown; it reads
// the rows and the selection as they are when the key arrives.
export function useTrackKeyboard(keyboard: TrackKeyboard): void {
  const latest = useRef(keyboard);
  latest.current = keyboard;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { enabled, rows, selected, select, setRemove } = latest.current;
      if (!enabled || !keyIsFree(event)) return;
      const outcome = trackKey(event.key, rows, selected);
      const name = event.key.toLowerCase();
      if ((name === "arrowdown" || name === "arrowup") && rows.length > 0) event.preventDefault();
      if (outcome.setRemove) setRemove(outcome.setRemove.row, outcome.setRemove.remove);
      if (outcome.select) select(outcome.select);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
