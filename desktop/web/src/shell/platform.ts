import { call, type BridgeLike } from "../bridge/commands";

// The extensions of the native scanner's video test, in its order.
export const videoExtensions = ["mkv", "mp4", "m4v", "avi", "mov", "ts", "webm"];

// The window's file-open dialog: the chosen paths as a list, or null when
// it was cancelled.
export async function chooseFiles(bridge: BridgeLike): Promise<string[] | null> {
  const answer = await call(bridge, "shell:dialog.open", {
    multiple: true,
    directory: false,
    filters: [{ name: "Video files", extensions: videoExtensions }],
  });
  return chosenPaths(answer);
}

export async function chooseFolder(bridge: BridgeLike): Promise<string[] | null> {
  const answer = await call(bridge, "shell:dialog.open", { multiple: false, directory: true, filters: [] });
  return chosenPaths(answer);
}

export function chosenPaths(answer: string | string[] | null): string[] | null {
  if (answer === null) return null;
  const list = Array.isArray(answer) ? answer : [answer];
  return list.length > 0 ? list : null;
}

export const subtitleExtensions = ["srt", "ass", "ssa", "vtt", "sub", "idx"];

// One subtitle file, or null when the dialog was cancelled.
export async function chooseSubtitleFile(bridge: BridgeLike): Promise<string | null> {
  const answer = await call(bridge, "shell:dialog.open", {
    multiple: false,
    directory: false,
    filters: [{ name: "Subtitle files", extensions: subtitleExtensions }],
  });
  return chosenPaths(answer)?.[0] ?? null;
}
