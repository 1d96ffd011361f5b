// What the Logs tab shows of the encode history and the diagnostics log:
// the words and numbers of each entry, worked out apart from the view.

import type { EncodeSettings, HistoryEntry } from "../bridge/records";
import { qualityLabel } from "../compress/encoders";

export type HistoryStatus = "cancelled" | "done" | "failed";

// A cancelled run is cancelled whatever else it says.
export function historyStatus(entry: Pick<HistoryEntry, "ok" | "cancelled">): { status: HistoryStatus; label: string } {
  if (entry.cancelled) return { status: "cancelled", label: "Cancelled" };
  if (entry.ok) return { status: "done", label: "Done" };
  return { status: "failed", label: "Failed" };
}

const modeTexts: Record<string, string> = {
  encode: "Encoded",
  remux: "Track edit/rename",
  apply: "Applied without encoding",
};

export function modeText(mode: string): string {
  return Object.hasOwn(modeTexts, mode) ? modeTexts[mode]! : "Not run";
}

// Below a minute: seconds with one decimal ("42.5s"); from a minute on,
// whole minutes and seconds of the rounded time ("2m 0s").
export function durationText(seconds: number): string {
  if (seconds < 60) return `${seconds.toFixed(1)}s`;
  const total = Math.round(seconds);
  return `${Math.floor(total / 60)}m ${total % 60}s`;
}

const text = (value: unknown) => (value === undefined || value === null ? "" : String(value));
const positive = (value: unknown) => typeof value === "number" && value > 0;

// The encode's settings in short: container, encoder, quality or bitrate,
// and the size limit or frame size; parts with nothing to say are left out.
export function settingsLine(settings: EncodeSettings): string {
  const encoder = text(settings.encoder);
  const quality =
    settings.quality_mode === "bitrate"
      ? `${text(settings.bitrate)} kbps`
      : `${qualityLabel(encoder)} ${text(settings.quality)}`;
  const limit = text(settings.resolution_limit);
  let size = "";
  if (limit !== "" && limit !== "none") size = limit;
  else if (positive(settings.width) && positive(settings.height))
    size = `${text(settings.width)}×${text(settings.height)}`;
  return [text(settings.container).toUpperCase(), encoder, quality, size].filter((part) => part !== "").join(" · ");
}

// The last segment of a path split on both kinds of separator.
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

export type LogLineLevel = "error" | "warning" | "plain";

// A log line names its level after the bracketed time; an ERROR line wins
// over one that also mentions WARN.
export function logLineLevel(line: string): LogLineLevel {
  if (line.includes(" ERROR")) return "error";
  if (line.includes(" WARN")) return "warning";
  return "plain";
}
