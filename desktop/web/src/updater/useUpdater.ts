// The updater's state for the life of the page: one check shortly after the
// page starts, by-hand checks, and the download and install of the release
// found, followed through its progress channel.

import { useCallback, useEffect, useRef, useState } from "react";
import { Channel, errorText, pageBridge } from "../bridge/bridge";
import { call, type BridgeLike } from "../bridge/commands";
import type { DownloadEvent, UpdateRelease } from "../bridge/records";

export type UpdaterStatus = "idle" | "checking" | "available" | "up_to_date" | "downloading" | "installing" | "error";

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export interface Updater {
  status: UpdaterStatus;
  update: UpdateRelease | null;
  progress: UpdateProgress;
  error: string | null;
  promptDismissed: boolean;
  checkForUpdates: () => Promise<void>;
  installUpdate: () => Promise<void>;
  dismissPrompt: () => void;
}

export const offlineCheckText =
  "Work Offline is on, so update checks are switched off. Turn it off in Settings to check.";

// How long after the page appears the first check runs.
export const startCheckDelayMs = 3000;

export function useUpdater(bridge?: BridgeLike, { checkAtStart = true }: { checkAtStart?: boolean } = {}): Updater {
  const bridgeRef = useRef<BridgeLike | null>(null);
  bridgeRef.current ??= bridge ?? pageBridge();
  const [status, setStatus] = useState<UpdaterStatus>("idle");
  const [update, setUpdate] = useState<UpdateRelease | null>(null);
  const [progress, setProgress] = useState<UpdateProgress>({ downloaded: 0, total: null });
  const [error, setError] = useState<string | null>(null);
  const [promptDismissed, setPromptDismissed] = useState(false);
  const checking = useRef(false);
  const updateRef = useRef<UpdateRelease | null>(null);

  const checkForUpdates = useCallback(async () => {
    if (checking.current) return;
    checking.current = true;
    try {
      const settings = await call(bridgeRef.current!, "get_settings", {}).catch(() => null);
      if (settings?.offline_mode) {
        setError(offlineCheckText);
        setStatus("error");
        return;
      }
      setStatus("checking");
      setError(null);
      try {
        const found = await call(bridgeRef.current!, "shell:updater.check", {});
        updateRef.current = found;
        setUpdate(found);
        if (found) {
          setStatus("available");
          setPromptDismissed(false);
        } else {
          setStatus("up_to_date");
        }
      } catch (failure) {
        setError(errorText(failure));
        setStatus("error");
      }
    } finally {
      checking.current = false;
    }
  }, []);

  const installUpdate = useCallback(async () => {
    const release = updateRef.current;
    if (!release) return;
    setStatus("downloading");
    setProgress({ downloaded: 0, total: null });
    const onEvent = new Channel<DownloadEvent>((message) => {
      if (message instanceof Uint8Array) return;
      if (message.event === "Started") setProgress({ downloaded: 0, total: message.data.contentLength ?? null });
      else if (message.event === "Progress")
        setProgress((now) => ({ ...now, downloaded: now.downloaded + message.data.chunkLength }));
    });
    try {
      await call(bridgeRef.current!, "shell:updater.download_and_install", { rid: release.rid, onEvent });
      setStatus("installing");
      await call(bridgeRef.current!, "shell:process.restart", {});
    } catch (failure) {
      setError(errorText(failure));
      setStatus("error");
    }
  }, []);

  const dismissPrompt = useCallback(() => setPromptDismissed(true), []);

  useEffect(() => {
    if (!checkAtStart) return;
    const timer = setTimeout(() => void checkForUpdates(), startCheckDelayMs);
    return () => clearTimeout(timer);
  }, [checkAtStart, checkForUpdates]);

  return { status, update, progress, error, promptDismissed, checkForUpdates, installUpdate, dismissPrompt };
}

// The download's percentage, or null while its size is unknown.
export function downloadPercent(progress: UpdateProgress): number | null {
  if (!progress.total) return null;
  return Math.min(100, Math.round((progress.downloaded / progress.total) * 100));
}
