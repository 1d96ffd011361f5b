// The active Naming & Tracks preset as the native side last answered it:
// asked once when the page starts, changed only through update.

import { useCallback, useEffect, useRef, useState } from "react";
import { call, type BridgeLike } from "../bridge/commands";
import type { AppPreset } from "../bridge/records";

export interface ActivePreset {
  preset: AppPreset | null;
  // Sends the given keys; a refusal leaves the held preset as it was.
  update: (updates: Partial<AppPreset>) => Promise<void>;
}

export function useActivePreset(bridge: BridgeLike): ActivePreset {
  const [preset, setPreset] = useState<AppPreset | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    call(bridge, "get_active_preset", {}).then(
      (answer) => live.current && setPreset(answer),
      () => undefined,
    );
    return () => {
      live.current = false;
    };
  }, [bridge]);

  const update = useCallback(
    async (updates: Partial<AppPreset>) => {
      try {
        const answer = await call(bridge, "update_active_preset", { updates });
        if (live.current) setPreset(answer);
      } catch {
        // The control shows the preset as it still is.
      }
    },
    [bridge],
  );

  return { preset, update };
}
