// A small personal library made at run time for the main roads: two films
// and three episodes of a show with several audio and subtitle tracks, a
// picture (PGS) subtitle track, a subtitle file beside an episode, an HDR10
// clip, a letterboxed clip and a damaged file. Every clip is short and
// small, so the roads stay quick.

import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeClip } from "./media";
import { muxWithSubtitles, srtText, type Cue, type SubtitleInput } from "./subtitleMedia";

export interface GeneratedLibrary {
  // The folder a user drops: every file below.
  folder: string;
  film: string;
  hdr: string;
  letterboxed: string;
  episodes: [string, string, string];
  // The subtitle file beside the first episode, to attach to it.
  sidecar: string;
  damaged: string;
}

function ffmpeg(args: string[], what: string): void {
  const made = spawnSync("ffmpeg", ["-nostdin", "-v", "error", "-y", ...args], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`ffmpeg could not make ${what}: ${made.stderr}`);
}

function mkvmerge(args: string[], what: string): void {
  const made = spawnSync("mkvmerge", ["-q", ...args], { encoding: "utf8" });
  if (made.status !== 0 && made.status !== 1)
    throw new Error(`mkvmerge could not make ${what}: ${made.stdout}${made.stderr}`);
}

const tone = (frequency: number, seconds: number) => [
  "-f",
  "lavfi",
  "-i",
  `sine=frequency=${frequency}:sample_rate=48000:duration=${seconds}`,
];

// A picture with two tones, each tagged with its language and name.
export function twoTones(
  folder: string,
  name: string,
  audio: [{ language: string; title: string }, { language: string; title: string }],
  seconds = 2,
): string {
  const path = join(folder, name);
  ffmpeg(
    [
      "-f",
      "lavfi",
      "-i",
      `testsrc=size=160x120:rate=10:duration=${seconds}`,
      ...tone(440, seconds),
      ...tone(660, seconds),
      "-map",
      "0:v",
      "-map",
      "1:a",
      "-map",
      "2:a",
      "-c:v",
      "mpeg4",
      "-c:a",
      "aac",
      "-ac",
      "2",
      "-shortest",
      "-metadata:s:a:0",
      `language=${audio[0].language}`,
      "-metadata:s:a:0",
      `title=${audio[0].title}`,
      "-metadata:s:a:1",
      `language=${audio[1].language}`,
      "-metadata:s:a:1",
      `title=${audio[1].title}`,
      path,
    ],
    name,
  );
  return path;
}

export const dialogue: Cue[] = [
  { startMs: 100, endMs: 400, text: "Hello there" },
  { startMs: 500, endMs: 800, text: "General Kenobi" },
  { startMs: 1200, endMs: 1500, text: "You are a bold one" },
];

// With the sounds as lines of their own, as such tracks have them.
const hearingImpaired: Cue[] = [
  { startMs: 0, endMs: 90, text: "[WIND HOWLING]" },
  { startMs: 100, endMs: 400, text: "Hello there" },
  { startMs: 500, endMs: 800, text: "(sighs) General Kenobi" },
  { startMs: 1200, endMs: 1500, text: "[MUSIC] You are a bold one" },
];

export function generateLibrary(root: string): GeneratedLibrary {
  const folder = join(root, "Incoming");
  const work = join(root, "work");
  for (const at of [folder, join(folder, "Harbour Lights"), work]) mkdirSync(at, { recursive: true });

  // The film: English and a German dub, English text, English SDH text and
  // a picture track of signs.
  const filmBase = twoTones(work, "film-base.mkv", [
    { language: "eng", title: "English" },
    { language: "ger", title: "Deutsch" },
  ]);
  const filmSubtitles: SubtitleInput[] = [
    { kind: "srt", name: "English", language: "eng", cues: dialogue },
    { kind: "srt", name: "English SDH", language: "eng", cues: hearingImpaired },
    { kind: "pgs", name: "Signs", language: "eng", cues: [{ startMs: 200, endMs: 900, text: "" }] },
  ];
  const film = muxWithSubtitles(folder, "the.quiet.harbour.2004.mkv", filmBase, filmSubtitles);

  // Three episodes: English and French audio, English and French text.
  const episodeBase = twoTones(work, "episode-base.mkv", [
    { language: "eng", title: "English" },
    { language: "fre", title: "Français" },
  ]);
  const episodeSubtitles: SubtitleInput[] = [
    { kind: "srt", name: "English", language: "eng", cues: dialogue },
    { kind: "srt", name: "Français", language: "fre", cues: dialogue },
  ];
  const show = join(folder, "Harbour Lights");
  const episodes = ["S01E01", "S01E02", "S01E03"].map((id) =>
    muxWithSubtitles(show, `Harbour.Lights.${id}.mkv`, episodeBase, episodeSubtitles),
  ) as [string, string, string];
  const sidecar = join(work, "Harbour.Lights.S01E01.ger.srt");
  writeFileSync(sidecar, srtText(dialogue.map((cue) => ({ ...cue, text: `${cue.text} (de)` }))));

  // HDR10: 10-bit HEVC with PQ transfer, BT.2020 colours and mastering data.
  const hdrVideo = join(work, "hdr.hevc.mkv");
  ffmpeg(
    [
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=160x120:rate=10:duration=1",
      ...tone(440, 1),
      "-c:v",
      "libx265",
      "-preset",
      "ultrafast",
      "-pix_fmt",
      "yuv420p10le",
      "-x265-params",
      "log-level=error:hdr10=1:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400",
      "-color_primaries",
      "bt2020",
      "-color_trc",
      "smpte2084",
      "-colorspace",
      "bt2020nc",
      "-c:a",
      "aac",
      "-metadata:s:a:0",
      "language=eng",
      "-shortest",
      hdrVideo,
    ],
    "the HDR10 clip",
  );
  const hdr = join(folder, "Northern.Lights.2019.2160p.HDR10.mkv");
  mkvmerge(
    [
      "-o",
      hdr,
      "--colour-primaries",
      "0:9",
      "--colour-transfer-characteristics",
      "0:16",
      "--colour-matrix-coefficients",
      "0:9",
      "--max-content-light",
      "0:1000",
      "--max-frame-light",
      "0:400",
      "--chromaticity-coordinates",
      "0:0.68,0.32,0.265,0.69,0.15,0.06",
      "--white-colour-coordinates",
      "0:0.3127,0.329",
      "--max-luminance",
      "0:1000",
      "--min-luminance",
      "0:0.0001",
      hdrVideo,
    ],
    "the HDR10 clip",
  );

  // Letterboxed: a wide picture between black bars.
  const letterboxed = join(folder, "Wide.Open.Plains.1999.mkv");
  ffmpeg(
    [
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=160x68:rate=10:duration=1",
      ...tone(330, 1),
      "-vf",
      "pad=160:120:0:26:black",
      "-c:v",
      "mpeg4",
      "-q:v",
      "3",
      "-c:a",
      "aac",
      "-metadata:s:a:0",
      "language=eng",
      "-shortest",
      letterboxed,
    ],
    "the letterboxed clip",
  );

  // Damaged: the head of a real file, cut off in its first cluster.
  const damaged = join(folder, "Broken.Reel.2010.mkv");
  const whole = readFileSync(makeClip(work, "whole.mkv"));
  writeFileSync(damaged, Buffer.concat([whole.subarray(0, 200), Buffer.alloc(4000, 0xa5)]));

  return { folder, film, hdr, letterboxed, episodes, sidecar, damaged };
}

// A folder of files with problems a health check knows: a film whose
// default audio is French, a clip whose name has no year or episode, and
// the damaged file.
export function knownProblems(root: string, made: GeneratedLibrary): string {
  const folder = join(root, "Problems");
  const work = join(root, "work");
  mkdirSync(join(folder, "Le Voyage (1961)"), { recursive: true });
  const base = twoTones(work, "problem-base.mkv", [
    { language: "eng", title: "English" },
    { language: "fre", title: "Français" },
  ]);
  mkvmerge(
    [
      "-o",
      join(folder, "Le Voyage (1961)", "Le Voyage (1961).mkv"),
      "--default-track-flag",
      "1:0",
      "--default-track-flag",
      "2:1",
      base,
    ],
    "the French default film",
  );
  copyFileSync(makeClip(work, "holiday.mkv"), join(folder, "Holiday.mkv"));
  copyFileSync(made.damaged, join(folder, "Broken Reel (2010).mkv"));
  return folder;
}

// What mkvmerge reads of a file: its container title and each track's
// kind, codec, language, name and flags, in order.
export interface TrackFacts {
  type: string;
  codec: string;
  language: string;
  name: string;
  default: boolean;
  forced: boolean;
  hearingImpaired: boolean;
}

export interface FileFacts {
  title: string;
  tracks: TrackFacts[];
}

export function readFacts(path: string): FileFacts {
  const run = spawnSync("mkvmerge", ["-J", path], { encoding: "utf8", maxBuffer: 16 << 20 });
  if (run.status !== 0 && run.status !== 1) throw new Error(`mkvmerge -J ${path}: ${run.stdout}${run.stderr}`);
  const json = JSON.parse(run.stdout) as {
    container?: { properties?: { title?: string } };
    tracks?: { type: string; codec: string; properties: Record<string, unknown> }[];
  };
  return {
    title: json.container?.properties?.title ?? "",
    tracks: (json.tracks ?? []).map((track) => ({
      type: track.type,
      codec: track.codec,
      language: String(track.properties.language ?? ""),
      name: String(track.properties.track_name ?? ""),
      default: Boolean(track.properties.default_track),
      forced: Boolean(track.properties.forced_track),
      hearingImpaired: Boolean(track.properties.flag_hearing_impaired),
    })),
  };
}

// ffprobe's view of the first video stream: size, transfer and primaries,
// and whether the mastering display data is there.
export function probeVideo(path: string): {
  width: number;
  height: number;
  transfer: string;
  primaries: string;
  mastering: boolean;
  seconds: number;
} {
  const run = spawnSync(
    "ffprobe",
    [
      "-v",
      "error",
      "-select_streams",
      "v:0",
      "-show_entries",
      "stream=width,height,color_transfer,color_primaries:stream_side_data:format=duration",
      "-of",
      "json",
      path,
    ],
    { encoding: "utf8" },
  );
  if (run.status !== 0) throw new Error(`ffprobe ${path}: ${run.stderr}`);
  const json = JSON.parse(run.stdout) as {
    streams: {
      width: number;
      height: number;
      color_transfer?: string;
      color_primaries?: string;
      side_data_list?: { side_data_type: string }[];
    }[];
    format: { duration?: string };
  };
  const stream = json.streams[0]!;
  return {
    width: stream.width,
    height: stream.height,
    transfer: stream.color_transfer ?? "",
    primaries: stream.color_primaries ?? "",
    mastering: (stream.side_data_list ?? []).some((side) => /mastering display/i.test(side.side_data_type)),
    seconds: Number(json.format.duration ?? 0),
  };
}
