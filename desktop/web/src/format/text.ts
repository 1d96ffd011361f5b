// How the page writes counts, signed numbers, file names, lengths and clock times.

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

// 83,456 ms → "1:23.4" with tenths, "1:23" without; hours only when there are.
export function clockText(ms: number, tenths = false): string {
  const total = Math.max(0, Math.floor(ms));
  const hours = Math.floor(total / 3600000);
  const minutes = Math.floor((total % 3600000) / 60000);
  const seconds = Math.floor((total % 60000) / 1000);
  const head = hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}` : String(minutes);
  const tail = tenths ? `.${Math.floor((total % 1000) / 100)}` : "";
  return `${head}:${String(seconds).padStart(2, "0")}${tail}`;
}

// A count alone, with the user's digit grouping.
export function groupedNumber(count: number): string {
  return grouping.format(count);
}
