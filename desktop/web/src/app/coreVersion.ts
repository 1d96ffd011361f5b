import { useEffect, useState } from "react";
import { errorText, pageBridge } from "../bridge/bridge";
import { call, followReconnect, type BridgeLike } from "../bridge/commands";

type CoreVersion = { state: "loading" } | { state: "ready"; version: string } | { state: "failed"; text: string };

// Asks the native side for its core version when the view starts, and
// again when the connection is back after it was lost (a read the loss
// failed is not left on show, and a restart may bring a new version); a
// view that has gone drops a late answer.
export function useCoreVersion(bridge?: BridgeLike): CoreVersion {
  const [version, setVersion] = useState<CoreVersion>({ state: "loading" });
  useEffect(() => {
    const to = bridge ?? pageBridge();
    let current = true;
    const read = () =>
      call(to, "core_version", {}).then(
        (text) => current && setVersion({ state: "ready", version: text }),
        (error: unknown) => current && setVersion({ state: "failed", text: errorText(error) }),
      );
    void read();
    const stop = followReconnect(to, () => void read());
    return () => {
      current = false;
      stop();
    };
  }, [bridge]);
  return version;
}
