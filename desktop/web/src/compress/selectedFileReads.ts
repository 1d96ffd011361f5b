// What the Compress stage reads for the selected file: its own settings
// (in "This file" scope), the summary, the command and the preview frame.
// Each read follows everything it depends on, so a file selected while it
// is still being read (the first one after a scan) is read again once its
// tracks are known.

import { useCallback, useEffect, useState } from "react";
import { errorText } from "../bridge/bridge";
import type { CompressCommandView, SessionFileRecord, SummaryRow } from "../bridge/records";
import type { CompressStore, Scope } from "./compressStore";
import { useDebouncedRead } from "./debouncedRead";
import type { Settings } from "./encodeFields";

export const previewFrames = 10;

export interface SelectedFileReads {
  // The file's own settings in "This file" scope once read; null otherwise.
  effective: Settings | null;
  // Shows a change of the file's own settings before it is read back.
  showEffective: (changes: Settings) => void;
  summary: SummaryRow[] | null;
  commandView: CompressCommandView | null;
  readCommandNow: () => void;
  preview: string | null;
  previewLoading: boolean;
  // The preview's frame, 0 to previewFrames - 1; the second for a newly selected file.
  position: number;
  stepPosition: (step: -1 | 1) => void;
  // To be called after a change of a file's own settings (its override,
  // its audio track overrides, its compress flag) went through: the
  // selected file's reads then follow it.
  fileChanged: (path: string) => void;
}

const failedCommand = (error: unknown): CompressCommandView => ({
  command: "",
  warnings: [errorText(error)],
  estimated_size: "",
  settings_key: "",
});

export function useSelectedFileReads(
  store: CompressStore,
  file: SessionFileRecord | undefined,
  scope: Scope,
  batchSignature: string,
): SelectedFileReads {
  const path = file ? file.path : null;
  const [effective, setEffective] = useState<Settings | null>(null);
  const [summary, setSummary] = useState<SummaryRow[] | null>(null);
  const [commandView, setCommandView] = useState<CompressCommandView | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  const [previewLoading, setPreviewLoading] = useState(false);
  const [changes, setChanges] = useState<Readonly<Record<string, number>>>({});
  // Another file starts again at the second frame.
  const [frame, setFrame] = useState({ path, position: 1 });
  if (frame.path !== path) setFrame({ path, position: 1 });
  const position = frame.path === path ? frame.position : 1;

  const record = file ? JSON.stringify(file) : "";
  const changed = path === null ? 0 : (changes[path] ?? 0);

  // The file's own settings, at once.
  const effectiveInputs = path !== null && scope === "file" ? JSON.stringify([record, batchSignature, changed]) : null;
  useEffect(() => {
    if (effectiveInputs === null) setEffective(null);
  }, [effectiveInputs]);
  useDebouncedRead(
    effectiveInputs,
    { read: () => store.getEffectiveSettings(path!), answer: setEffective, fail: () => undefined },
    0,
  );

  // Summary and command, once the inputs have been still for a moment.
  const readInputs = path !== null ? JSON.stringify([record, batchSignature, changed]) : null;
  useDebouncedRead(readInputs, { read: () => store.getSummary(path!), answer: setSummary, fail: () => undefined });
  useDebouncedRead(readInputs, {
    read: () => store.getCommand(path!),
    answer: setCommandView,
    fail: (error) => setCommandView(failedCommand(error)),
  });

  // The preview frame.
  const previewInputs = path !== null ? JSON.stringify([record, position, batchSignature, changed]) : null;
  useDebouncedRead(previewInputs, {
    start: () => setPreviewLoading(true),
    read: () => store.getPreviewFrame(path!, position),
    answer: (url) => {
      setPreview(url);
      setPreviewLoading(false);
    },
    fail: () => {
      setPreview(null);
      setPreviewLoading(false);
    },
  });

  const fileChanged = useCallback(
    (changedPath: string) => setChanges((now) => ({ ...now, [changedPath]: (now[changedPath] ?? 0) + 1 })),
    [],
  );

  return {
    effective,
    showEffective: (update) => setEffective((now) => (now ? { ...now, ...update } : now)),
    summary,
    commandView,
    readCommandNow: () => {
      if (path !== null)
        store.getCommand(path).then(setCommandView, (error: unknown) => setCommandView(failedCommand(error)));
    },
    preview,
    previewLoading,
    position,
    stepPosition: (step) =>
      setFrame((now) => {
        const at = now.path === path ? now.position : 1;
        return { path, position: (at + step + previewFrames) % previewFrames };
      }),
    fileChanged,
  };
}
