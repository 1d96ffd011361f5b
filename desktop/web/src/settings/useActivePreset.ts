// The active Naming & Tracks preset as the native side last answered it:
// asked when the page starts (and again after a lost connection), changed
// only through update.

import { useCallback, useEffect, useRef, useState } from "react";
import { call, followReconnect, type BridgeLike } from "../bridge/commands";
import { keystrokeKey, LatestCallGate } from "../bridge/latestCall";
import type { AppPreset } from "../bridge/records";

export interface ActivePreset {
  preset: AppPreset | null;
  // Sends the given keys, one call at a time for the same keys (a template
  // is saved as it is typed); rejects with the native text when refused,
  // and the held preset stays as it was.
  update: (updates: Partial<AppPreset>) => Promise<void>;
}

export function useActivePreset(bridge: BridgeLike): ActivePreset {
  const [preset, setPreset] = useState<AppPreset | null>(null);
  const [gate] = useState(() => new LatestCallGate());
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const read = () =>
      call(bridge, "get_active_preset", {}).then(
        (answer) => live.current && setPreset(answer),
        () => undefined,
      );
    void read();
    // Read again when the connection is back after it was lost.
    const stop = followReconnect(bridge, () => void read());
    return () => {
      live.current = false;
      stop();
    };
  }, [bridge]);

  const update = useCallback(
    async (updates: Partial<AppPreset>) => {
      const key = keystrokeKey("update_active_preset", "", Object.keys(updates));
      const answer = await gate.run(key, () => call(bridge, "update_active_preset", { updates }));
      // A newer value for the same keys is on its way: its answer is the one to hold.
      if (live.current && !gate.inFlight(key)) setPreset(answer);
    },
    [bridge, gate],
  );

  return { preset, update };
}
