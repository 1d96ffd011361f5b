import { call, type BridgeLike, type DialogFilter } from "../bridge/commands";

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
export function chooseSubtitleFile(bridge: BridgeLike): Promise<string | null> {
  return chooseOneFile(bridge, { name: "Subtitle files", extensions: subtitleExtensions });
}

// One folder, or null when the picker was cancelled.
export async function chooseOneFolder(bridge: BridgeLike): Promise<string | null> {
  return (
    chosenPaths(await call(bridge, "shell:dialog.open", { multiple: false, directory: true, filters: [] }))?.[0] ?? null
  );
}

// One file of the given kind, or null when the dialog was cancelled.
export async function chooseOneFile(bridge: BridgeLike, filter: DialogFilter): Promise<string | null> {
  return (
    chosenPaths(
      await call(bridge, "shell:dialog.open", { multiple: false, directory: false, filters: [filter] }),
    )?.[0] ?? null
  );
}

// Where to save a file, starting from the given name, or null when the
// dialog was cancelled.
export async function chooseSavePath(
  bridge: BridgeLike,
  defaultPath: string,
  filter: DialogFilter,
): Promise<string | null> {
  const answer = await call(bridge, "shell:dialog.save", { defaultPath, filters: [filter] });
  return answer === null || answer === "" ? null : answer;
}

export async function revealInFileManager(bridge: BridgeLike, path: string): Promise<void> {
  await call(bridge, "shell:opener.reveal_item_in_dir", { path });
}

export function appVersion(bridge: BridgeLike): Promise<string> {
  return call(bridge, "shell:app.version", {});
}
