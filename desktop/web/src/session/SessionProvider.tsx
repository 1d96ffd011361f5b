import { createContext, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { pageBridge } from "../bridge/bridge";
import type { BridgeLike } from "../bridge/commands";
import type { SessionFileRecord } from "../bridge/records";
import { SessionStore, type SessionState } from "./sessionStore";

const SessionContext = createContext<SessionStore | null>(null);

// Creates the session store once, for the life of the page, and follows
// the session's events while mounted.
export function SessionProvider({ bridge, children }: { bridge?: BridgeLike; children: ReactNode }) {
  const [store] = useState(() => new SessionStore(bridge ?? pageBridge()));
  useEffect(() => store.start(), [store]);
  return <SessionContext.Provider value={store}>{children}</SessionContext.Provider>;
}

function useStore(): SessionStore {
  const store = useContext(SessionContext);
  if (!store) throw new Error("useSessionStore() must be called within a SessionProvider");
  return store;
}

export type SessionView = SessionState & { store: SessionStore };

// The session's files, scan state and skipped paths, and the store whose
// operations change them.
export function useSessionStore(): SessionView {
  const store = useStore();
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return { ...state, store };
}

// One part of the session's state, re-rendering only when that part
// changes; `select` must return a value the store keeps (not a new one).
export function useSessionSelector<T>(select: (state: SessionState) => T): T {
  const store = useStore();
  return useSyncExternalStore(store.subscribe, () => select(store.getState()));
}

// The files' paths in order, re-rendering only when a file comes or goes.
export function useSessionPaths(): readonly string[] {
  const store = useStore();
  return useSyncExternalStore(store.subscribe, store.getPaths);
}

// One file's record, re-rendering only when that record changes.
export function useSessionFile(path: string): SessionFileRecord | undefined {
  const store = useStore();
  return useSyncExternalStore(store.subscribe, () => store.file(path));
}
