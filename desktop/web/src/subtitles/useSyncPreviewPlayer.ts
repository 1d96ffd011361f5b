import { useEffect, useState } from "react";
import { Channel, errorText } from "../bridge/bridge";
import { call, type BridgeLike } from "../bridge/commands";

export type PlayerStatus = "idle" | "loading" | "ready" | "error";

export interface PlayerState {
  status: PlayerStatus;
  error: string | null;
}

export const unsupportedPreviewText = "This system's web view can't play the preview format.";
export const previewFailedText = "The preview couldn't be played: ";

function chunkBytes(message: unknown): Uint8Array | null {
  if (message instanceof Uint8Array) return message;
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  if (Array.isArray(message)) return Uint8Array.from(message as number[]);
  return null;
}

// Plays the stretch [start, start + length) of the file through Media Source
// Extensions: the native side encodes it as fragmented MP4 and sends it in
// binary pieces on the call's channel; each piece is appended as soon as the
// buffer is free. A new path, stretch or type stops the run (its token's
// stop is always sent) and starts another.
export function useSyncPreviewPlayer(
  bridge: BridgeLike,
  video: HTMLVideoElement | null,
  path: string | null,
  startMs: number,
  lenMs: number,
  mime: string,
): PlayerState {
  const [state, setState] = useState<PlayerState>({ status: "idle", error: null });

  useEffect(() => {
    if (!video || !path) return;
    if (typeof MediaSource === "undefined" || !MediaSource.isTypeSupported(mime)) {
      setState({ status: "error", error: unsupportedPreviewText });
      return;
    }
    const token = crypto.randomUUID();
    setState({ status: "loading", error: null });
    let stopped = false;
    const source = new MediaSource();
    const url = URL.createObjectURL(source);
    video.src = url;
    const queue: Uint8Array[] = [];
    let buffer: SourceBuffer | null = null;
    let allSent = false;

    const fail = (text: string) => {
      if (stopped) return;
      setState({ status: "error", error: text });
      void call(bridge, "stop_sync_preview", { token }).catch(() => undefined);
    };
    const pump = () => {
      if (stopped || !buffer || buffer.updating) return;
      const next = queue.shift();
      if (next) {
        try {
          buffer.appendBuffer(next as Uint8Array<ArrayBuffer>);
        } catch (error) {
          fail(previewFailedText + errorText(error));
        }
        return;
      }
      if (allSent && source.readyState === "open") {
        try {
          source.endOfStream();
        } catch {
          // Ending twice, or after a failure, changes nothing.
        }
      }
    };
    const opened = () => {
      if (stopped) return;
      try {
        buffer = source.addSourceBuffer(mime);
      } catch (error) {
        fail(previewFailedText + errorText(error));
        return;
      }
      buffer.addEventListener("updateend", pump);
      pump();
    };
    const canPlay = () => {
      if (!stopped) setState((old) => (old.status === "loading" ? { status: "ready", error: null } : old));
    };
    source.addEventListener("sourceopen", opened);
    video.addEventListener("canplay", canPlay);

    const channel = new Channel((message) => {
      if (stopped) return;
      const bytes = chunkBytes(message);
      if (!bytes) return;
      queue.push(bytes);
      pump();
    });
    call(bridge, "start_sync_preview", { path, startMs, lenMs, token, channel }).then(
      () => {
        allSent = true;
        pump();
      },
      (error: unknown) => fail(errorText(error)),
    );

    return () => {
      stopped = true;
      channel.onmessage = () => undefined;
      video.removeEventListener("canplay", canPlay);
      source.removeEventListener("sourceopen", opened);
      void call(bridge, "stop_sync_preview", { token }).catch(() => undefined);
      video.pause();
      video.removeAttribute("src");
      video.load();
      URL.revokeObjectURL(url);
    };
  }, [bridge, video, path, startMs, lenMs, mime]);

  return state;
}
