import { useEffect, useState } from "react";
import { errorText, invoke } from "../bridge/bridge";
import type { BridgeLike } from "../bridge/commands";

type CoreVersion = { state: "loading" } | { state: "ready"; version: string } | { state: "failed"; text: string };

// Asks the native side for its core version once; a view that has gone
// drops a late answer.
export function useCoreVersion(bridge?: BridgeLike): CoreVersion {
  const [version, setVersion] = useState<CoreVersion>({ state: "loading" });
  useEffect(() => {
    let current = true;
    (bridge ? bridge.invoke<string>("core_version") : invoke<string>("core_version")).then(
      (text) => current && setVersion({ state: "ready", version: text }),
      (error: unknown) => current && setVersion({ state: "failed", text: errorText(error) }),
    );
    return () => {
      current = false;
    };
  }, [bridge]);
  return version;
}
