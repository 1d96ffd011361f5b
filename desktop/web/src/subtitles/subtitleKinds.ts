// How the editor writes a cue's start.

// Whole seconds as minutes and two-digit seconds; minutes are never carried
// into hours (3,725,000 ms is 62:05).
export function cueStartText(startMs: number): string {
  const seconds = Math.max(0, Math.floor(startMs / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}
