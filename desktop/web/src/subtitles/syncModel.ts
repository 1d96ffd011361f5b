// The pure parts of the subtitle sync dialog: what the native side answers,
// the clock and offset texts, which lines are listed and on screen, reading
// a typed offset, and turning picture data into images.

import type { SubtitleCue, SyncPicture } from "../bridge/records";

export interface PicturePart {
  left: number;
  top: number;
  width: number;
  url: string;
}

export interface DecodedPicture {
  start_ms: number;
  parts: PicturePart[];
}

export const defaultMaxOffsetMs = 600000;
export const nudgeSteps = [-1000, -100, -50, 50, 100, 1000] as const;
export const listedLines = 4;
export const candidateReachMs = 15000;
export const replayLeadMs = 2000;
export const pictureMarginMs = 30000;
export const pictureMatchMs = 50;
const minus = "\u2212";

// −1500 → "−1.500 s"; 0 → "0.000 s".
export function offsetValueText(ms: number): string {
  if (ms === 0) return "0.000 s";
  return `${ms > 0 ? "+" : minus}${(Math.abs(ms) / 1000).toFixed(3)} s`;
}

export function offsetWords(ms: number): string {
  if (ms === 0) return "Lines show at their original times.";
  const size = Math.abs(ms);
  const amount =
    size < 1000 ? `${size} ms` : size < 10000 ? `${(size / 1000).toFixed(2)} s` : `${(size / 1000).toFixed(1)} s`;
  return `Lines appear ${amount} ${ms > 0 ? "later" : "earlier"}.`;
}

// "−1 s", "−100", "+50", "+1 s".
export function nudgeLabel(step: number): string {
  const size = Math.abs(step);
  return `${step > 0 ? "+" : minus}${size >= 1000 ? `${size / 1000} s` : size}`;
}

export function clampOffset(ms: number, max: number): number {
  const whole = Math.round(ms);
  return Math.min(max, Math.max(-max, whole));
}

// The leading base-10 integer of a typed offset ("1500ms" → 1500, "1.9" → 1,
// "−250" → −250), or null.
export function readTypedOffset(text: string): number | null {
  const match = /^[+-]?\d+/.exec(text.replace(minus, "-").trim());
  return match ? Number.parseInt(match[0], 10) : null;
}

// Subtitle markup taken out: {\…} blocks, \N line breaks, <tags>.
export function plainCueText(text: string): string {
  return text
    .replace(/\{\\[^}]*\}/g, "")
    .replace(/\\[Nn]/g, "\n")
    .replace(/<[^>]*>/g, "")
    .trim();
}

// The index of the first listed cue: the last one that has started by now.
export function firstListed(cues: SubtitleCue[], offset: number, now: number): number {
  let found = 0;
  for (let at = 0; at < cues.length; at += 1) {
    if (cues[at]!.start_ms + offset > now) break;
    found = at;
  }
  return found;
}

export function onScreen(cue: SubtitleCue, offset: number, now: number): boolean {
  return cue.start_ms + offset <= now && cue.end_ms + offset > now;
}

// The cues within reach of the heard moment, nearest first (ties in track
// order), at most four, given back in track order with the nearest.
export function lineCandidates(
  cues: SubtitleCue[],
  offset: number,
  heardAt: number,
): { candidates: number[]; nearest: number } | null {
  const near = cues
    .map((cue, at) => ({ at, distance: Math.abs(cue.start_ms + offset - heardAt) }))
    .filter((entry) => entry.distance <= candidateReachMs)
    .sort((a, b) => a.distance - b.distance || a.at - b.at)
    .slice(0, listedLines);
  if (near.length === 0) return null;
  return { candidates: near.map((entry) => entry.at).sort((a, b) => a - b), nearest: near[0]!.at };
}

export function pictureFor(pictures: DecodedPicture[], cue: SubtitleCue): DecodedPicture | undefined {
  return pictures.find((picture) => Math.abs(picture.start_ms - cue.start_ms) <= pictureMatchMs);
}

export function base64Bytes(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let at = 0; at < raw.length; at += 1) bytes[at] = raw.charCodeAt(at);
  return bytes;
}

// Every picture as PNG parts placed in fractions of its frame, drawn on one
// canvas. Pictures without a frame size are left out.
export function decodePictures(
  pictures: SyncPicture[],
  canvas: HTMLCanvasElement = document.createElement("canvas"),
): DecodedPicture[] {
  const context = canvas.getContext("2d");
  if (!context) return [];
  const decoded: DecodedPicture[] = [];
  for (const picture of pictures) {
    if (!(picture.frame_width > 0) || !(picture.frame_height > 0)) continue;
    const palette = base64Bytes(picture.palette);
    const parts: PicturePart[] = [];
    for (const object of picture.objects) {
      if (!(object.width > 0) || !(object.height > 0)) continue;
      const pixels = base64Bytes(object.pixels);
      canvas.width = object.width;
      canvas.height = object.height;
      const image = context.createImageData(object.width, object.height);
      const count = Math.min(pixels.length, object.width * object.height);
      for (let p = 0; p < count; p += 1) {
        const from = pixels[p]! * 4;
        if (from + 3 < palette.length) {
          image.data[p * 4] = palette[from]!;
          image.data[p * 4 + 1] = palette[from + 1]!;
          image.data[p * 4 + 2] = palette[from + 2]!;
          image.data[p * 4 + 3] = palette[from + 3]!;
        }
      }
      context.putImageData(image, 0, 0);
      parts.push({
        left: object.x / picture.frame_width,
        top: object.y / picture.frame_height,
        width: object.width / picture.frame_width,
        url: canvas.toDataURL("image/png"),
      });
    }
    decoded.push({ start_ms: picture.start_ms, parts });
  }
  return decoded;
}
