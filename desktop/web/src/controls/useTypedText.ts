// A text box that saves as the user types. The answers to earlier
// keystrokes come back while later ones are still on their way, so the box
// shows what was typed while it has the focus or a save is still running;
// the stored value takes over after that. A refused save leaves the typed
// text in the box with the refusal's reason until the next save goes
// through, so nothing quietly reverts.

import { useRef, useState, type ChangeEvent } from "react";
import { errorText } from "../bridge/bridge";

export interface TypedText {
  value: string;
  // The reason the last save was refused, or null.
  error: string | null;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
  onFocus: () => void;
  onBlur: () => void;
}

export function useTypedText(stored: string, save: (text: string) => Promise<unknown> | void): TypedText {
  const [typed, setTyped] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const focused = useRef(false);
  const running = useRef(0);
  const latest = useRef(0);
  const refused = useRef(false);

  // The stored value shows again once nothing typed is on its way and
  // the last save went through.
  const settle = () => {
    if (!focused.current && running.current === 0 && !refused.current) setTyped(null);
  };

  const onChange = (event: ChangeEvent<HTMLInputElement>) => {
    const text = event.target.value;
    const ask = ++latest.current;
    setTyped(text);
    running.current += 1;
    Promise.resolve(save(text))
      .then(
        () => {
          if (ask !== latest.current) return;
          refused.current = false;
          setError(null);
        },
        (failure: unknown) => {
          if (ask !== latest.current) return;
          refused.current = true;
          setError(errorText(failure));
        },
      )
      .finally(() => {
        running.current -= 1;
        settle();
      });
  };

  return {
    value: typed ?? stored,
    error,
    onChange,
    onFocus: () => {
      focused.current = true;
    },
    onBlur: () => {
      focused.current = false;
      settle();
    },
  };
}
