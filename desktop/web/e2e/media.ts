// Small media files made at run time with ffmpeg's own test sources.

import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// A short clip with a picture and a tone, written to `folder/name`.
export function makeClip(folder: string, name: string, seconds = 1): string {
  const path = join(folder, name);
  const made = spawnSync(
    "ffmpeg",
    [
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      `testsrc=size=160x120:rate=10:duration=${seconds}`,
      "-f",
      "lavfi",
      "-i",
      `sine=frequency=440:sample_rate=48000:duration=${seconds}`,
      "-c:v",
      "mpeg4",
      "-c:a",
      "aac",
      "-shortest",
      "-metadata:s:a:0",
      "language=eng",
      path,
    ],
    { encoding: "utf8" },
  );
  if (made.status !== 0) throw new Error(`ffmpeg could not make ${name}: ${made.stderr}`);
  return path;
}

// A folder to put first on PATH whose ffmpeg reads its input at the clip's
// own pace, so that an encode lasts as long as its clip and can be steered.
export function pacedTools(folder: string): string {
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "ffmpeg"), '#!/bin/sh\nexec /usr/bin/ffmpeg -re "$@"\n', { mode: 0o755 });
  return folder;
}

function run(tool: string, args: string[], what: string): Buffer {
  const made = spawnSync(tool, args, { maxBuffer: 64 << 20 });
  if (made.status !== 0 && !(tool === "mkvmerge" && made.status === 1)) {
    throw new Error(`${tool} could not make ${what}: ${made.stderr?.toString() ?? ""}${made.stdout?.toString() ?? ""}`);
  }
  return made.stdout;
}

// A clip with a picture, two tones ("eng" and "fre") and the given text
// subtitle files muxed in, each with its language and name.
export function makeSubtitledClip(
  folder: string,
  name: string,
  subtitles: { srt: string; language: string; title: string }[],
): string {
  const base = makeClip(folder, `base-${name}`, 2);
  const tone = join(folder, `tone-${name}.mka`);
  run(
    "ffmpeg",
    [
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=660:sample_rate=48000:duration=2",
      "-ac",
      "2",
      "-c:a",
      "aac",
      tone,
    ],
    name,
  );
  const path = join(folder, name);
  const args = ["-q", "-o", path, base, "--language", "0:fre", "--track-name", "0:Commentary", tone];
  subtitles.forEach((subtitle, at) => {
    const file = join(folder, `${name}-${at}.srt`);
    writeFileSync(file, subtitle.srt);
    args.push("--language", `0:${subtitle.language}`, "--track-name", `0:${subtitle.title}`, file);
  });
  run("mkvmerge", args, name);
  return path;
}

export interface Cue {
  startMs: number;
  endMs: number;
  text: string;
}

export function srtText(cues: Cue[]): string {
  const clock = (ms: number) => {
    const pad = (n: number, w = 2) => String(n).padStart(w, "0");
    return `${pad(Math.floor(ms / 3600000))}:${pad(Math.floor(ms / 60000) % 60)}:${pad(Math.floor(ms / 1000) % 60)},${pad(ms % 1000, 3)}`;
  };
  return cues.map((cue, at) => `${at + 1}\n${clock(cue.startMs)} --> ${clock(cue.endMs)}\n${cue.text}\n`).join("\n");
}

// The box of the drawn pixels of a width × height picture, with a margin of
// 4 kept inside the picture.
function inkBox(
  width: number,
  height: number,
  inked: (x: number, y: number) => boolean,
): { left: number; top: number; w: number; h: number } {
  let left = width,
    top = height,
    right = -1,
    bottom = -1;
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x)
      if (inked(x, y)) {
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
  left = Math.max(0, left - 4);
  top = Math.max(0, top - 4);
  right = Math.min(width - 1, right + 4);
  bottom = Math.min(height - 1, bottom + 4);
  return { left, top, w: right - left + 1, h: bottom - top + 1 };
}

// White DejaVu Sans text on black as grey pixels, cropped to the text with
// a margin of 4; an empty text gives a small black picture.
function renderText(folder: string, text: string): { width: number; height: number; pixels: Buffer } {
  if (text === "") return { width: 8, height: 8, pixels: Buffer.alloc(64) };
  const size = 48;
  const width = Math.ceil((40 + text.length * size * 0.75) / 2) * 2;
  const height = Math.ceil((20 + size * 1.5) / 2) * 2;
  const textFile = join(folder, "drawtext.txt");
  writeFileSync(textFile, text);
  const raw = spawnSync(
    "ffmpeg",
    [
      "-nostdin",
      "-v",
      "error",
      "-f",
      "lavfi",
      "-i",
      `color=c=black:s=${width}x${height}:d=1`,
      "-vf",
      `drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:textfile=drawtext.txt:expansion=none:fontcolor=white:fontsize=${size}:x=20:y=10`,
      "-frames:v",
      "1",
      "-f",
      "rawvideo",
      "-pix_fmt",
      "gray",
      "pipe:1",
    ],
    { cwd: folder, maxBuffer: 64 << 20 },
  );
  if (raw.status !== 0 || raw.stdout.length !== width * height)
    throw new Error(`drawtext failed: ${raw.stderr?.toString()}`);
  const { left, top, w, h } = inkBox(width, height, (x, y) => raw.stdout[y * width + x]! > 0);
  const pixels = Buffer.alloc(w * h);
  for (let y = 0; y < h; ++y) raw.stdout.copy(pixels, y * w, (top + y) * width + left, (top + y) * width + left + w);
  return { width: w, height: h, pixels };
}

// PGS segments: "PG", the 90 kHz time, a zero decoding time, the type and
// the payload's size, big-endian.
function segment(type: number, ms: number, payload: number[]): number[] {
  const pts = ms * 90;
  return [
    0x50,
    0x47,
    (pts >>> 24) & 255,
    (pts >>> 16) & 255,
    (pts >>> 8) & 255,
    pts & 255,
    0,
    0,
    0,
    0,
    type,
    payload.length >> 8,
    payload.length & 255,
    ...payload,
  ];
}

const u16 = (value: number) => [(value >> 8) & 255, value & 255];

// Run-length coded palette indices, each row ended by 00 00.
function rle(indices: Uint8Array, width: number, height: number): number[] {
  const out: number[] = [];
  for (let row = 0; row < height; ++row) {
    let x = 0;
    while (x < width) {
      const index = indices[row * width + x]!;
      let end = x + 1;
      while (end < width && indices[row * width + end] === index && end - x < 16383) ++end;
      const run = end - x;
      if (index !== 0 && run <= 2) for (let i = 0; i < run; ++i) out.push(index);
      else {
        out.push(0);
        const flags = (index !== 0 ? 0x80 : 0) | (run > 63 ? 0x40 : 0);
        if (run > 63) out.push(flags | (run >> 8), run & 255);
        else out.push(flags | run);
        if (index !== 0) out.push(index);
      }
      x = end;
    }
    out.push(0, 0);
  }
  return out;
}

type Rgb = readonly [number, number, number];

// How a disc draws its subtitles: a fill colour inside an outline.
export interface DiscLook {
  fill: Rgb;
  outline: Rgb;
}

// The text drawn as a disc stores it: DejaVu Sans in the fill colour inside
// a 3-pixel outline, smoothed by the rasteriser, over a clear background,
// cropped to the text with a margin of 4, and put into the palette an
// authoring tool makes for it: index 0 clear, then the fill, the outline and
// two blends between them, each opaque and at two lower opacities. Every
// pixel takes the nearest entry. The palette is in BT.709 studio-range
// Y, Cr, Cb with an alpha, as PGS stores it.
function renderDiscPicture(
  folder: string,
  text: string,
  look: DiscLook,
): { width: number; height: number; pixels: Uint8Array; palette: number[] } {
  const size = 48;
  const width = Math.ceil((60 + text.length * size * 0.75) / 2) * 2;
  const height = Math.ceil((40 + size * 1.5) / 2) * 2;
  writeFileSync(join(folder, "drawtext.txt"), text);
  const hex = (colour: Rgb) => `0x${colour.map((c) => c.toString(16).padStart(2, "0")).join("")}`;
  const raw = spawnSync(
    "ffmpeg",
    [
      "-nostdin",
      "-v",
      "error",
      "-f",
      "lavfi",
      "-i",
      `color=c=black@0.0:s=${width}x${height}:d=1,format=rgba`,
      "-vf",
      `drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:textfile=drawtext.txt:expansion=none:fontcolor=${hex(look.fill)}:fontsize=${size}:borderw=3:bordercolor=${hex(look.outline)}:x=30:y=20`,
      "-frames:v",
      "1",
      "-f",
      "rawvideo",
      "-pix_fmt",
      "rgba",
      "pipe:1",
    ],
    { cwd: folder, maxBuffer: 64 << 20 },
  );
  if (raw.status !== 0 || raw.stdout.length !== width * height * 4)
    throw new Error(`drawtext failed: ${raw.stderr?.toString()}`);
  const rgba = raw.stdout;
  const { left, top, w, h } = inkBox(width, height, (x, y) => rgba[(y * width + x) * 4 + 3]! > 0);
  // The palette: clear, then each colour at three opacities.
  const mix = (t: number): Rgb =>
    [0, 1, 2].map((c) => Math.round(look.fill[c]! * (1 - t) + look.outline[c]! * t)) as unknown as Rgb;
  const colours: Rgb[] = [look.fill, mix(1 / 3), mix(2 / 3), look.outline];
  const entries: { rgb: Rgb; alpha: number }[] = [{ rgb: [0, 0, 0], alpha: 0 }];
  for (const alpha of [255, 170, 85]) for (const rgb of colours) entries.push({ rgb, alpha });
  const pixels = new Uint8Array(w * h);
  for (let y = 0; y < h; ++y)
    for (let x = 0; x < w; ++x) {
      const at = ((top + y) * width + left + x) * 4;
      const alpha = rgba[at + 3]!;
      if (alpha < 32) continue;
      let best = 1,
        bestDistance = Infinity;
      entries.forEach((entry, index) => {
        if (index === 0) return;
        const distance =
          (entry.rgb[0] - rgba[at]!) ** 2 +
          (entry.rgb[1] - rgba[at + 1]!) ** 2 +
          (entry.rgb[2] - rgba[at + 2]!) ** 2 +
          (entry.alpha - alpha) ** 2;
        if (distance < bestDistance) {
          bestDistance = distance;
          best = index;
        }
      });
      pixels[y * w + x] = best;
    }
  const palette: number[] = [0, 0];
  entries.forEach((entry, index) => {
    const [r, g, b] = entry.rgb.map((c) => c / 255) as [number, number, number];
    const luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const Y = Math.round(16 + 219 * luma);
    const Cb = Math.round(128 + 224 * ((b - luma) / 1.8556));
    const Cr = Math.round(128 + 224 * ((r - luma) / 1.5748));
    palette.push(index, Y, Cr, Cb, entry.alpha);
  });
  return { width: w, height: h, pixels, palette };
}

// A picture-subtitle (PGS) track of the cues, muxed by mkvmerge with a
// short clip, with its language and name; drawn white on black in sixteen
// greys, or, given a look, as a disc draws it (renderDiscPicture).
export function makePgsClip(
  folder: string,
  name: string,
  cues: Cue[],
  language = "eng",
  title = "English (PGS)",
  look?: DiscLook,
): string {
  const videoWidth = 1920,
    videoHeight = 1080;
  const bytes: number[] = [];
  let composition = 0;
  for (const cue of cues) {
    const drawn = look && cue.text !== "" ? renderDiscPicture(folder, cue.text, look) : null;
    const image = drawn ?? renderText(folder, cue.text);
    const x = Math.max(0, (videoWidth - image.width) >> 1);
    const y = Math.max(0, videoHeight - image.height - Math.floor(videoHeight / 12));
    const window = [1, 0, ...u16(x), ...u16(y), ...u16(image.width), ...u16(image.height)];
    bytes.push(
      ...segment(0x16, cue.startMs, [
        ...u16(videoWidth),
        ...u16(videoHeight),
        0x10,
        ...u16(composition++),
        0x80,
        0,
        0,
        1,
        0,
        0,
        0,
        0,
        ...u16(x),
        ...u16(y),
      ]),
    );
    bytes.push(...segment(0x17, cue.startMs, window));
    const palette = [0, 0];
    for (let i = 0; i < 16; ++i) palette.push(i, 16 + Math.floor((i * (235 - 16)) / 15), 128, 128, i * 17);
    bytes.push(...segment(0x14, cue.startMs, drawn ? drawn.palette : palette));
    const indices = drawn ? drawn.pixels : new Uint8Array(image.pixels.length);
    if (!drawn) for (let i = 0; i < indices.length; ++i) indices[i] = image.pixels[i]! >> 4;
    const data = rle(indices, image.width, image.height);
    if (data.length + 11 > 0xffff) throw new Error("picture too large for one PGS object segment");
    const length = data.length + 4;
    bytes.push(
      ...segment(0x15, cue.startMs, [
        0,
        0,
        0,
        0xc0,
        (length >> 16) & 255,
        (length >> 8) & 255,
        length & 255,
        ...u16(image.width),
        ...u16(image.height),
        ...data,
      ]),
    );
    bytes.push(...segment(0x80, cue.startMs, []));
    bytes.push(
      ...segment(0x16, cue.endMs, [...u16(videoWidth), ...u16(videoHeight), 0x10, ...u16(composition++), 0, 0, 0, 0]),
    );
    bytes.push(...segment(0x17, cue.endMs, window));
    bytes.push(...segment(0x80, cue.endMs, []));
  }
  const sup = join(folder, `${name}.sup`);
  writeFileSync(sup, Buffer.from(bytes));
  const base = makeClip(folder, `base-${name}`, 2);
  const path = join(folder, name);
  run("mkvmerge", ["-q", "-o", path, base, "--language", `0:${language}`, "--track-name", `0:${title}`, sup], name);
  return path;
}
