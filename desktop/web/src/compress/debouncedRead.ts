// Reads for the selected file wait until its inputs have been still for a
// moment, and an answer that arrives after the inputs moved on (or after
// the view went away) is dropped, so a late answer never overwrites a
// newer one.

import { useEffect, useRef } from "react";

export const selectedFileReadDelayMs = 150;

export interface DebouncedRead<T> {
  // Called at once whenever the inputs change (before the wait).
  start?: () => void;
  read: () => Promise<T>;
  answer: (value: T) => void;
  fail: (error: unknown) => void;
}

// `inputs` names what the read depends on; null means there is nothing to
// read. Every change of it restarts the wait.
export function useDebouncedRead<T>(
  inputs: string | null,
  handlers: DebouncedRead<T>,
  delayMs = selectedFileReadDelayMs,
): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    if (inputs === null) return;
    let current = true;
    latest.current.start?.();
    const timer = setTimeout(() => {
      latest.current.read().then(
        (value) => current && latest.current.answer(value),
        (error: unknown) => current && latest.current.fail(error),
      );
    }, delayMs);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [inputs, delayMs]);
}
