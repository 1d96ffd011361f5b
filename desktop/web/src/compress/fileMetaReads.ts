// The compress meta of every listed file (codec, container, flags): read
// for a file that has none yet, and again for the others when the batch
// settings or the files change.

import { useEffect, useRef } from "react";
import type { CompressStore } from "./compressStore";

// `paths` is the listed files' paths joined by newlines; `signature` names
// everything about the settings and the files that the meta follows.
export function useFileMetaReads(store: CompressStore, paths: string, signature: string): void {
  useEffect(() => {
    const known = store.getState().fileMeta;
    for (const path of listedPaths(paths)) if (!known[path]) store.refreshFileMeta(path).catch(() => undefined);
  }, [store, paths]);

  // The first pass is the one above: a stage shown again reads no meta it holds.
  const firstPass = useRef(true);
  useEffect(() => {
    if (firstPass.current) {
      firstPass.current = false;
      return;
    }
    const known = store.getState().fileMeta;
    for (const path of listedPaths(paths)) if (known[path]) store.refreshFileMeta(path).catch(() => undefined);
  }, [store, paths, signature]);
}

function listedPaths(paths: string): string[] {
  return paths === "" ? [] : paths.split("\n");
}
