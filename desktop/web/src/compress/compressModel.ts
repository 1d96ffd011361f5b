// What the Compress stage derives from the session and the compress state.

import type { CompressFileMeta, EncodePresetListEntry, SessionFileRecord } from "../bridge/records";

// The short name of the probed source container.
export function sourceFormatLabel(container: string | null | undefined): string {
  if (!container) return "—";
  const text = container.toLowerCase();
  if (text.includes("matroska")) return "MKV";
  if (text.includes("webm")) return "WebM";
  if (text.includes("mp4") || text.includes("quicktime")) return "MP4";
  if (text.includes("avi")) return "AVI";
  if (text.includes("mpeg-ts") || text.includes("mpeg ts") || text === "mpegts") return "TS";
  return container;
}

// What about the files makes their meta worth reading again: paths,
// scanning, and each track's keep-or-remove decision.
export function filesSignature(files: readonly SessionFileRecord[]): string {
  return files
    .map(
      (file) =>
        `${file.path}${file.analyzing}${(file.tracks ?? []).map((track) => `${track.track_index}${track.action}${track.pending}`).join("")}`,
    )
    .join("|");
}

// Files without meta yet count as set to compress.
export function setToCompressCount(
  files: readonly SessionFileRecord[],
  meta: Readonly<Record<string, CompressFileMeta>>,
): number {
  return files.filter((file) => meta[file.path]?.encode_enabled !== false).length;
}

// The preset select's rows: hidden ones only when active, each under its group.
export function presetOptions(presets: readonly EncodePresetListEntry[], activeId: string | null) {
  return presets
    .filter((row) => !row.hidden || row.id === activeId)
    .map((row) => ({ value: row.id, label: row.name, group: row.group }));
}

// The update a field change sends: a new encoder also resets tune and profile.
export function fieldUpdate(key: string, value: unknown): Record<string, unknown> {
  return key === "encoder" ? { encoder: value, tune: "none", profile: "auto" } : { [key]: value };
}
