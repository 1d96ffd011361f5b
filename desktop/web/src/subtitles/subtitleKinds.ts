// The six kinds a subtitle track can be reclassified as, in the order the
// page offers them, and how the editor writes a cue's start.

export const subtitleKinds = [
  { value: "full", label: "Full" },
  { value: "sdh", label: "SDH" },
  { value: "foreign_language", label: "Foreign Language" },
  { value: "on_screen_text", label: "On-Screen Text" },
  { value: "on_screen_sdh_text", label: "On-Screen SDH Text" },
  { value: "commentary", label: "Commentary" },
] as const;

export type SubtitleKind = (typeof subtitleKinds)[number]["value"];

// Whole seconds as minutes and two-digit seconds; minutes are never carried
// into hours (3,725,000 ms is 62:05).
export function cueStartText(startMs: number): string {
  const seconds = Math.max(0, Math.floor(startMs / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}
