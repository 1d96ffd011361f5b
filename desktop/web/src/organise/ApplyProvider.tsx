import { createContext, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { pageBridge } from "../bridge/bridge";
import type { BridgeLike } from "../bridge/commands";
import { ApplyStore, type ApplyState } from "./applyState";

const ApplyContext = createContext<ApplyStore | null>(null);

export function ApplyProvider({ bridge, children }: { bridge?: BridgeLike; children: ReactNode }) {
  const [store] = useState(() => new ApplyStore(bridge ?? pageBridge()));
  useEffect(() => store.start(), [store]);
  return <ApplyContext.Provider value={store}>{children}</ApplyContext.Provider>;
}

export type ApplyView = ApplyState & { apply: ApplyStore["apply"] };

export function useApplyState(): ApplyView {
  const store = useContext(ApplyContext);
  if (!store) throw new Error("useApplyState() must be called within an ApplyProvider");
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return { ...state, apply: (files, keepOriginal) => store.apply(files, keepOriginal) };
}
