// How the page writes counts, signed numbers and file names.

const grouping = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });

// A count with the user's digit grouping and the noun that fits it.
export function countText(count: number, singular: string, plural: string): string {
  return `${grouping.format(count)} ${count === 1 ? singular : plural}`;
}

// A signed offset with "+" or the minus sign (never the hyphen).
export function signedText(value: number): string {
  return value < 0 ? `\u2212${grouping.format(-value)}` : `+${grouping.format(value)}`;
}

// The last segment of a path split on either separator.
export function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

// A length in milliseconds as h:mm:ss, or m:ss under an hour.
export function durationText(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = String(seconds % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

// A count alone, with the user's digit grouping.
export function groupedNumber(count: number): string {
  return grouping.format(count);
}
