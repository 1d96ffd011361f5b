// What the Organise stage derives from the session's records.

import type { ApplyFileResult } from "../bridge/commands";
import type { SessionFileRecord, TrackView } from "../bridge/records";
import { fileName } from "../format/text";
import { awaitsDecision } from "../session/sessionStore";

export type QueueStatus = "encoding" | "queued" | undefined;

function tracksOf(file: SessionFileRecord): TrackView[] {
  return file.tracks ?? [];
}

export function needsReview(file: SessionFileRecord): boolean {
  return file.analyzing || Boolean(file.error) || tracksOf(file).some(awaitsDecision);
}

// The files the list shows: with the filter on and more than one file,
// only those that need a review.
export function shownFiles(files: readonly SessionFileRecord[], reviewOnly: boolean): readonly SessionFileRecord[] {
  return reviewOnly && files.length > 1 ? files.filter(needsReview) : files;
}

export function isExpanded(rows: ReadonlyMap<string, boolean>, path: string): boolean {
  return rows.get(path) !== false;
}

export interface OrganiseCounts {
  usable: SessionFileRecord[];
  addable: SessionFileRecord[];
  classifying: number;
  waiting: number;
  unread: number;
}

export function organiseCounts(
  files: readonly SessionFileRecord[],
  queueStatus: (path: string) => QueueStatus,
): OrganiseCounts {
  const usable = files.filter((file) => !file.error);
  const tracks = files.flatMap(tracksOf);
  return {
    usable,
    addable: usable.filter((file) => queueStatus(file.path) === undefined),
    classifying: files.filter((file) => file.analyzing).length,
    waiting: tracks.filter(awaitsDecision).length,
    unread: tracks.filter((track) => track.scanned === false).length,
  };
}

export function primaryLabel(counts: OrganiseCounts): string {
  const a = counts.addable.length;
  if (a === 0) return "Already in the queue";
  if (a === 1 && counts.usable.length === 1) return "Start encode";
  if (counts.waiting > 0) return `Add ${a} to queue (${counts.waiting} unresolved)`;
  return `Add ${a} to queue`;
}

export function footerText(fileCount: number, counts: OrganiseCounts): string {
  let text = `${fileCount} ${fileCount === 1 ? "file" : "files"} analysed`;
  if (counts.waiting > 0)
    text += ` · ${counts.waiting} ${counts.waiting === 1 ? "track" : "tracks"} waiting on a decision`;
  if (counts.unread > 0) text += ` · ${counts.unread} subtitle ${counts.unread === 1 ? "track" : "tracks"} not read`;
  return text;
}

// Results with ok false whose file is still in the session.
export function failedApplies(
  results: readonly ApplyFileResult[],
  files: readonly SessionFileRecord[],
): ApplyFileResult[] {
  const paths = new Set(files.map((file) => file.path));
  return results.filter((result) => !result.ok && paths.has(result.path));
}

export function failedApplyLine(failures: readonly ApplyFileResult[]): string {
  return `${failures.length} file(s) failed to apply: ${failures.map((f) => `${fileName(f.path)} (${f.error ?? ""})`).join("; ")}`;
}

// The edits each written file's result says were left out, in arrival
// order, with the file's name.
export function notWrittenLine(results: readonly ApplyFileResult[]): string | null {
  const items = results.flatMap((result) =>
    result.ok ? (result.not_written ?? []).map((edit) => `${fileName(result.path)} (${edit.text})`) : [],
  );
  if (items.length === 0) return null;
  return `${items.length} edit(s) not written: ${items.join("; ")}`;
}

// "{k} keep · {r} remove", then the suggested count when there is one.
export function trackCountsText(file: SessionFileRecord): { text: string; unread: number } {
  const tracks = tracksOf(file);
  const keep = tracks.filter((t) => t.action === "keep" && !t.pending).length;
  const remove = tracks.filter((t) => t.action === "remove" && !t.pending).length;
  const suggested = tracks.filter(awaitsDecision).length;
  let text = `${keep} keep · ${remove} remove`;
  if (suggested > 0) text += ` · ${suggested} suggested`;
  return { text, unread: tracks.filter((t) => t.scanned === false).length };
}

export type TrackState = "pending" | "remove" | "keep";

export function trackState(track: TrackView): TrackState {
  if (track.pending) return "pending";
  return track.action === "remove" ? "remove" : "keep";
}
