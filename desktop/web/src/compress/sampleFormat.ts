// How the sample test writes its figures: sizes, durations, clock times
// and the comparison with the source.

export function sizeText(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${(bytes / 1e9).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / 1e6))} MB`;
}

export function durationText(ms: number): string {
  const seconds = Math.round(ms / 1000);
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.round(seconds / 60);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return hours > 0 ? `${hours} h ${rest} min` : `${rest} min`;
}

// Null when the source's size isn't known.
export function comparedWithSource(wholeFileBytes: number, sourceBytes: number | null): string | null {
  if (sourceBytes === null || !(sourceBytes > 0)) return null;
  const f = 1 - wholeFileBytes / sourceBytes;
  const p = Math.round(Math.abs(f) * 100);
  const source = sizeText(sourceBytes);
  if (p === 0) return `about the same as the source (${source})`;
  return f > 0 ? `${p}% smaller than the source (${source})` : `${p}% bigger than the source (${source})`;
}
