// What the track table shows in each state of a track, and the keys that
// walk the tracks and settle the suggested ones.

import type { SessionFileRecord, SideFileView, TrackView } from "../bridge/records";
import { trackKindLabels } from "../format/trackKinds";
import { awaitsDecision } from "../session/sessionStore";
import { isExpanded, trackState, type TrackState } from "./organiseModel";

export function verdictLabel(verdict: string | undefined): string {
  const text = verdict ?? "";
  return trackKindLabels[text] ?? text;
}

// "Suggested" while pending, "Duplicate" for a copy of another track, else
// the verdict's label.
export function verdictText(track: TrackView): string {
  if (track.pending) return "Suggested";
  if (track.duplicate_of !== undefined && track.duplicate_of !== null) return "Duplicate";
  return verdictLabel(track.verdict);
}

export type VerdictCell =
  { kind: "scanning" } | { kind: "badge"; status: TrackState; text: string } | { kind: "text"; text: string };

export interface TrackCells {
  type: "Audio" | "Subtitle";
  language: string;
  verdict: VerdictCell;
  confidence: string;
  action: "Keep" | "Remove" | "—";
}

export function trackCells(track: TrackView): TrackCells {
  const type = track.track_type === "audio" ? "Audio" : "Subtitle";
  const language = track.language ?? "";
  if (track.scanning) return { type, language, verdict: { kind: "scanning" }, confidence: "—", action: "—" };
  const action = track.action === "remove" ? "Remove" : "Keep";
  const badge: VerdictCell = { kind: "badge", status: trackState(track), text: verdictText(track) };
  if (track.scanned === false) {
    if (track.verdict_from_label) return { type, language, verdict: badge, confidence: "from label", action };
    return { type, language, verdict: { kind: "text", text: "not scanned" }, confidence: "—", action };
  }
  const confidence = typeof track.confidence === "number" && Number.isFinite(track.confidence) ? track.confidence : 0;
  return { type, language, verdict: badge, confidence: `${Math.round(confidence * 100)}%`, action };
}

export interface SideFileCells {
  type: "Subtitle";
  language: string;
  // What the name marks it as: "forced", "SDH", "default".
  marks: string[];
  verdict: "Side file";
  confidence: "—";
  // What Apply does with it: copies it when the original stays, else moves it.
  action: "Copied" | "Moved";
}

export function sideFileCells(sideFile: SideFileView, keepOriginal: boolean): SideFileCells {
  const flags = sideFile.flags ?? {};
  const marks = [flags.forced && "forced", flags.hearing_impaired && "SDH", flags.default && "default"].filter(
    (mark): mark is string => typeof mark === "string",
  );
  return {
    type: "Subtitle",
    language: sideFile.language || "und",
    marks,
    verdict: "Side file",
    confidence: "—",
    action: keepOriginal ? "Copied" : "Moved",
  };
}

export function sideFileTip(keepOriginal: boolean): string {
  return `A subtitle file beside the video. Apply ${keepOriginal ? "copies" : "moves"} it beside the written file under its new name; it isn’t written into the video. To write it in, add it with + Add subtitle.`;
}

// "+1.50 s" or "−0.25 s" (the minus sign); nothing for no offset.
export function syncTag(offsetMs: number | undefined, decimals = 2): string | null {
  if (!offsetMs) return null;
  const sign = offsetMs > 0 ? "+" : "\u2212";
  return `${sign}${(Math.abs(offsetMs) / 1000).toFixed(decimals)} s`;
}

export interface KeyboardRow {
  path: string;
  trackIndex: number;
  track: TrackView;
}

// The tracks the keys walk, in list order: every shown file that is
// unfolded and has no error.
export function keyboardRows(shown: readonly SessionFileRecord[], rows: ReadonlyMap<string, boolean>): KeyboardRow[] {
  return shown
    .filter((file) => !file.error && isExpanded(rows, file.path))
    .flatMap((file) => (file.tracks ?? []).map((track, trackIndex) => ({ path: file.path, trackIndex, track })));
}

export interface TrackPosition {
  path: string;
  trackIndex: number;
  // Moved to by K or R, which settle a track and go on to the next one
  // waiting: that one has not been looked at yet, so N takes it rather than
  // passing over it. Any other way to a track clears it.
  reachedBySettling?: boolean;
}

export interface KeyOutcome {
  select?: TrackPosition;
  setRemove?: { row: KeyboardRow; remove: boolean };
}

const handledKeys = new Set(["arrowdown", "arrowup", "n", "k", "r"]);

export function isTrackKey(key: string): boolean {
  return handledKeys.has(key.toLowerCase());
}

function suggested(row: KeyboardRow): boolean {
  return !row.track.scanning && awaitsDecision(row.track);
}

// The next row awaiting a decision after `from` (or from the first row when
// there is none), wrapping round; the row at `from` is looked at last.
function nextSuggested(rows: readonly KeyboardRow[], from: number | null): number | null {
  const start = from === null ? 0 : from + 1;
  for (let step = 0; step < rows.length; ++step) {
    const at = (start + step) % rows.length;
    if (suggested(rows[at]!)) return at;
  }
  return null;
}

function position(row: KeyboardRow): TrackPosition {
  return { path: row.path, trackIndex: row.trackIndex };
}

// What one key does to the rows as they are shown now, given the selected
// track (or nothing).
export function trackKey(key: string, rows: readonly KeyboardRow[], selected: TrackPosition | null): KeyOutcome {
  const name = key.toLowerCase();
  if (!handledKeys.has(name) || rows.length === 0) return {};
  const found = selected
    ? rows.findIndex((row) => row.path === selected.path && row.trackIndex === selected.trackIndex)
    : -1;
  const current = found < 0 ? null : found;
  switch (name) {
    case "arrowdown":
      return { select: position(rows[current === null ? 0 : Math.min(current + 1, rows.length - 1)]!) };
    case "arrowup":
      return { select: position(rows[current === null ? rows.length - 1 : Math.max(current - 1, 0)]!) };
    case "n": {
      // N after K or R stays on the track they went on to, while it waits.
      if (current !== null && selected?.reachedBySettling && suggested(rows[current]!))
        return { select: position(rows[current]!) };
      const next = nextSuggested(rows, current);
      return next === null ? {} : { select: position(rows[next]!) };
    }
    default: {
      if (current === null) return {};
      const row = rows[current]!;
      if (row.track.scanning) return {};
      const outcome: KeyOutcome = { setRemove: { row, remove: name === "r" } };
      if (!awaitsDecision(row.track)) return outcome;
      const next = nextSuggested(rows, current);
      if (next !== null && next !== current) outcome.select = { ...position(rows[next]!), reachedBySettling: true };
      return outcome;
    }
  }
}

// Whether a key press belongs to the track keys at all: not with Ctrl, Meta
// or Alt, not taken by another handler, not typed into a field, and not
// while a dialog is open.
export function keyIsFree(event: KeyboardEvent): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return false;
  const target = event.target;
  if (target instanceof Element) {
    if (target.closest("input, textarea, select, [contenteditable]:not([contenteditable='false'])")) return false;
    if (target instanceof HTMLElement && target.isContentEditable) return false;
  }
  return document.querySelector("[role='dialog'], [role='alertdialog'], dialog[open]") === null;
}
