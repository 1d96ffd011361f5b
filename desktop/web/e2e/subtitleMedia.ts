// Videos with subtitle tracks made at run time: SRT text written here, a
// picture (PGS) track written byte by byte, and mkvmerge to mux them.

import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

export interface Cue {
  startMs: number;
  endMs: number;
  text: string;
}

function srtTime(ms: number): string {
  const pad = (value: number, width: number) => String(value).padStart(width, "0");
  return `${pad(Math.floor(ms / 3_600_000), 2)}:${pad(Math.floor(ms / 60_000) % 60, 2)}:${pad(Math.floor(ms / 1000) % 60, 2)},${pad(ms % 1000, 3)}`;
}

export function srtText(cues: readonly Cue[]): string {
  return cues
    .map((cue, at) => `${at + 1}\n${srtTime(cue.startMs)} --> ${srtTime(cue.endMs)}\n${cue.text}\n\n`)
    .join("");
}

// ---- PGS: one display set per cue showing a light bar, one to clear it.

class Bytes {
  readonly parts: number[] = [];
  u8(value: number) {
    this.parts.push(value & 0xff);
    return this;
  }
  u16(value: number) {
    return this.u8(value >> 8).u8(value);
  }
  u24(value: number) {
    return this.u8(value >> 16).u16(value);
  }
  u32(value: number) {
    return this.u16(Math.floor(value / 0x10000)).u16(value);
  }
}

function segment(type: number, ptsMs: number, payload: Bytes): number[] {
  const out = new Bytes()
    .u8(0x50)
    .u8(0x47)
    .u32(ptsMs * 90)
    .u32(0)
    .u8(type)
    .u16(payload.parts.length);
  return [...out.parts, ...payload.parts];
}

const videoWidth = 160;
const videoHeight = 120;

function displaySet(ptsMs: number, composition: number, shown: boolean): number[] {
  const barWidth = 120;
  const barHeight = 16;
  const x = 20;
  const y = 90;
  const pcs = new Bytes()
    .u16(videoWidth)
    .u16(videoHeight)
    .u8(0x10)
    .u16(composition)
    .u8(shown ? 0x80 : 0x00)
    .u8(0)
    .u8(0);
  if (shown) pcs.u8(1).u16(0).u8(0).u8(0).u16(x).u16(y);
  else pcs.u8(0);
  const wds = new Bytes().u8(1).u8(0).u16(x).u16(y).u16(barWidth).u16(barHeight);
  const out = [...segment(0x16, ptsMs, pcs), ...segment(0x17, ptsMs, wds)];
  if (shown) {
    const pds = new Bytes().u8(0).u8(0);
    pds.u8(0).u8(16).u8(128).u8(128).u8(0);
    pds.u8(1).u8(235).u8(128).u8(128).u8(255);
    // Every line: one run of colour 1 across the bar, then the line's end.
    const rle = new Bytes();
    for (let line = 0; line < barHeight; line++)
      rle
        .u8(0)
        .u8(0xc0 | (barWidth >> 8))
        .u8(barWidth & 0xff)
        .u8(1)
        .u8(0)
        .u8(0);
    const ods = new Bytes()
      .u16(0)
      .u8(0)
      .u8(0xc0)
      .u24(rle.parts.length + 4)
      .u16(barWidth)
      .u16(barHeight);
    ods.parts.push(...rle.parts);
    out.push(...segment(0x14, ptsMs, pds), ...segment(0x15, ptsMs, ods));
  }
  out.push(...segment(0x80, ptsMs, new Bytes()));
  return out;
}

export function pgsBytes(cues: readonly Cue[]): Uint8Array {
  const out: number[] = [];
  cues.forEach((cue, at) => {
    out.push(...displaySet(cue.startMs, at * 2, true), ...displaySet(cue.endMs, at * 2 + 1, false));
  });
  return Uint8Array.from(out);
}

export interface SubtitleInput {
  kind: "srt" | "pgs";
  name: string;
  language: string;
  cues: readonly Cue[];
}

// Muxes the clip with the subtitle inputs, in order, into `folder/name`.
export function muxWithSubtitles(folder: string, name: string, clip: string, inputs: readonly SubtitleInput[]): string {
  const path = join(folder, name);
  const args = ["-q", "-o", path, clip];
  inputs.forEach((input, at) => {
    const file = join(folder, `.${name}.${at}.${input.kind === "srt" ? "srt" : "sup"}`);
    if (input.kind === "srt") writeFileSync(file, srtText(input.cues));
    else writeFileSync(file, pgsBytes(input.cues));
    args.push("--language", `0:${input.language}`, "--track-name", `0:${input.name}`, file);
  });
  const made = spawnSync("mkvmerge", args, { encoding: "utf8" });
  if (made.status !== 0 && made.status !== 1)
    throw new Error(`mkvmerge could not make ${name}: ${made.stdout}${made.stderr}`);
  return path;
}
