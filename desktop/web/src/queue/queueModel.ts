import type { SessionFileRecord } from "../bridge/records";
import { fileName } from "../format/text";
import type { QueueRow, QueueState } from "./queueStore";

// Seconds since a file's first progress: m:ss, or "{h}h {m}m" from an hour.
export function elapsedText(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds)) return "—";
  const t = Math.max(0, Math.round(seconds));
  if (t >= 3600) return `${Math.floor(t / 3600)}h ${Math.floor((t % 3600) / 60)}m`;
  return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, "0")}`;
}

// The time left, never under a minute: "{m}m", or "{h}h {m}m" from an hour.
export function etaText(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds)) return "—";
  const t = Math.max(60, Math.round(seconds));
  if (t >= 3600) return `${Math.floor(t / 3600)}h ${Math.floor((t % 3600) / 60)}m`;
  return `${Math.round(t / 60)}m`;
}

export function sizeText(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return "—";
  const gigabytes = bytes / 1024 ** 3;
  if (gigabytes >= 1) return `${gigabytes.toFixed(1)} GB`;
  return `${Math.round(bytes / 1024 ** 2)} MB`;
}

export interface ListedRow {
  row: QueueRow;
  // The place in the writing order, counted from the running row; null for
  // rows that are done or failed.
  position: number | null;
}

export interface QueueLayout {
  // Running row first, then the rest in queue order.
  shown: ListedRow[];
  running: QueueRow | null;
  singleRow: boolean;
  allFinished: boolean;
  hasHistory: boolean;
  written: number;
  failed: number;
}

// The banner over a finished run: every file written, or how many were not.
export function finishedTitle(layout: Pick<QueueLayout, "written" | "failed">): string {
  if (layout.failed === 0) return `All ${layout.written} files written`;
  const total = layout.written + layout.failed;
  return `${layout.written} of ${total} files written — ${layout.failed} failed`;
}

export function queueLayout(state: Pick<QueueState, "rows" | "order" | "running">): QueueLayout {
  const listed = state.order.map((path) => state.rows[path]).filter((row): row is QueueRow => row !== undefined);
  const running = listed.find((row) => row.state === "running") ?? null;
  const display = running ? [running, ...listed.filter((row) => row !== running)] : listed;
  let next = 1;
  const shown = display.map((row) => ({
    row,
    position: row.state === "running" || row.state === "queued" ? next++ : null,
  }));
  return {
    shown,
    running,
    singleRow: listed.length === 1,
    allFinished:
      state.order.length > 0 && !state.running && listed.every((row) => row.state === "done" || row.state === "error"),
    hasHistory: listed.some((row) => row.state !== "queued"),
    written: listed.filter((row) => row.state === "done").length,
    failed: listed.filter((row) => row.state === "error").length,
  };
}

// The name the row's file is written under.
export function displayName(row: QueueRow, file: SessionFileRecord | undefined): string {
  if (row.state === "done" && row.finalPath) return fileName(row.finalPath);
  if (row.applyEdits && file?.destination_path) return fileName(file.destination_path);
  return fileName(row.path);
}

export function stateLabel(row: QueueRow, paused: boolean): string {
  const label =
    row.state === "running"
      ? paused
        ? "Paused"
        : row.elapsedSeconds === null
          ? "Writing"
          : "Encoding"
      : row.state === "done"
        ? "Done"
        : row.state === "error"
          ? "Error"
          : "Queued";
  return row.error ? `${label} — ${row.error}` : label;
}
