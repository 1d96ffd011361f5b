// Changes to the encode settings as the user makes them, in either scope:
// shown at once, sent, and read back without an earlier answer ever
// showing over newer input.

import { useRef, useState } from "react";
import type { CompressStore, Scope } from "./compressStore";
import { fieldUpdate } from "./compressModel";
import type { Settings } from "./encodeFields";
import type { SelectedFileReads } from "./selectedFileReads";

export interface SettingsEdits {
  // The settings the form shows; null while the file's own are not read yet.
  shown: Settings | null;
  // Sent as the user types; rejects with the refusal for the field to show.
  change: (key: string, value: unknown) => Promise<void>;
  // Puts the stand-in encoder in place of one that can't run here.
  switchEncoder: (encoder: string) => void;
}

export function useSettingsEdits(
  store: CompressStore,
  scope: Scope,
  path: string | null,
  batch: Settings,
  reads: SelectedFileReads,
): SettingsEdits {
  // Batch edits sent but not yet read back, shown meanwhile; a key leaves
  // once its change was stored and read back, or refused.
  const [batchEdits, setBatchEdits] = useState<Settings>({});
  // The file's own changes still on their way: it is read back once none is.
  const fileEditsRunning = useRef(0);
  const target = scope === "file" ? path : null;

  const change = (key: string, value: unknown) => {
    const update = fieldUpdate(key, value);
    if (scope === "batch") {
      setBatchEdits((edits) => ({ ...edits, ...update }));
      return store.updateSettings(scope, null, update).finally(() =>
        setBatchEdits((edits) => {
          const left = { ...edits };
          for (const changed of Object.keys(update))
            if (JSON.stringify(left[changed]) === JSON.stringify(update[changed])) delete left[changed];
          return left;
        }),
      );
    }
    reads.showEffective(update);
    fileEditsRunning.current += 1;
    return store.updateSettings(scope, target, update).finally(() => {
      if (--fileEditsRunning.current === 0 && target !== null) reads.fileChanged(target);
    });
  };

  const switchEncoder = (encoder: string) => {
    store
      .updateSettings(scope, target, { encoder, tune: "none" })
      .then(() => {
        if (target !== null) reads.fileChanged(target);
      })
      .catch(() => undefined);
  };

  return { shown: scope === "file" ? reads.effective : { ...batch, ...batchEdits }, change, switchEncoder };
}
