// The rules behind the Audio tab's choices: each audio encoder's channel
// limit and bitrate range, the options offered for a source, and how a
// choice is adjusted when its encoder or channels change, so that nothing
// the encoder can't honour is offered as a plain option.

import type { SelectOption } from "../controls/SelectField";
import type { AudioChoice } from "../bridge/records";

export interface SourceLayout {
  key: "surround_7_1" | "surround_5_1" | "stereo" | "mono";
  label: string;
  channels: number;
  tip?: string;
}

export const sourceLayouts: readonly SourceLayout[] = [
  { key: "surround_7_1", label: "7.1", channels: 8, tip: "Also used for 6.1 tracks." },
  {
    key: "surround_5_1",
    label: "5.1",
    channels: 6,
    tip: "Also used for other surround layouts up to six channels, and for a track whose channel count can't be read.",
  },
  { key: "stereo", label: "Stereo", channels: 2 },
  { key: "mono", label: "Mono", channels: 1 },
];

export const audioEncoders: readonly { value: string; label: string }[] = [
  { value: "copy", label: "Passthrough" },
  { value: "aac", label: "AAC" },
  { value: "ac3", label: "AC3" },
  { value: "eac3", label: "E-AC3" },
  { value: "flac", label: "FLAC" },
  { value: "opus", label: "Opus" },
];

export const samplerateOptions: SelectOption[] = [
  { value: "auto", label: "Same as source" },
  { value: "44100", label: "44.1 kHz" },
  { value: "48000", label: "48 kHz" },
];

export function audioEncoderLabel(encoder: string): string {
  return audioEncoders.find((entry) => entry.value === encoder)?.label ?? encoder;
}

export const isLossy = (encoder: string) => encoder !== "copy" && encoder !== "flac";

const layoutCounts: Record<string, number> = { "7point1": 8, "5point1": 6, stereo: 2, mono: 1 };
const layoutOrder: readonly [string, string][] = [
  ["7point1", "7.1"],
  ["5point1", "5.1"],
  ["stereo", "Stereo"],
  ["mono", "Mono"],
];

export function channelName(count: number): string {
  const names: Record<number, string> = { 0: "Unknown", 1: "Mono", 2: "Stereo", 6: "5.1", 7: "6.1", 8: "7.1" };
  return names[count] ?? `${count} channels`;
}

export const maxChannels = (encoder: string) => (encoder === "ac3" || encoder === "eac3" ? 6 : 8);

export const bitrateLadder: readonly number[] = [
  32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640, 768, 960, 1024, 1152, 1344,
  1536, 2304, 3072, 4608, 6144,
];

const dolby = (encoder: string) => encoder === "ac3" || encoder === "eac3";

export function minBitrate(encoder: string, channels: number): number {
  if (!dolby(encoder)) return 0;
  return channels === 1 || channels === 2 ? 32 : 96;
}

export function maxBitrate(encoder: string, channels: number): number {
  if (encoder === "ac3") return 640;
  if (encoder === "eac3") return 4096;
  if (encoder === "aac" && channels > 0) return 288 * channels;
  if (encoder === "opus" && channels > 0) return 256 * channels;
  return Number.POSITIVE_INFINITY;
}

export function defaultBitrate(encoder: string, channels: number): string {
  const c = Math.min(channels === 0 ? 6 : channels, maxChannels(encoder));
  if (dolby(encoder)) return c === 1 ? "96" : c === 2 ? "224" : "448";
  if (encoder === "opus") return c === 1 ? "96" : c === 2 ? "160" : c <= 6 ? "256" : "384";
  return c === 1 ? "96" : c === 2 ? "160" : c <= 6 ? "384" : "512";
}

// The channel count a choice writes for a source of `source` channels
// (0 when it can't be known).
export function outputChannels(choice: AudioChoice, source: number): number {
  let count = choice.channels === "keep" ? source : (layoutCounts[choice.channels] ?? source);
  if (source > 0) count = Math.min(count, source);
  return count > 0 ? Math.min(count, maxChannels(choice.encoder)) : 0;
}

export function channelOptions(source: number, encoder: string): SelectOption[] {
  const most = maxChannels(encoder);
  const keep: SelectOption =
    source > 0
      ? source > most
        ? {
            value: "keep",
            label: `Keep ${channelName(source)} (${audioEncoderLabel(encoder)} stops at 5.1)`,
            disabled: true,
          }
        : { value: "keep", label: `Keep ${channelName(source)}` }
      : { value: "keep", label: "Keep source layout" };
  const layouts = layoutOrder
    .filter(([value]) => layoutCounts[value]! <= most && (source <= 0 || layoutCounts[value]! < source))
    .map(([value, label]) => ({ value, label }));
  return [keep, ...layouts];
}

export function bitrateOptions(encoder: string, channels: number, current: string): SelectOption[] {
  const low = minBitrate(encoder, channels);
  const high = maxBitrate(encoder, channels);
  const steps = bitrateLadder
    .filter((step) => step >= low && step <= high)
    .map((step) => ({ value: String(step), label: `${step} kbps` }));
  if (steps.some((step) => step.value === current)) return steps;
  const b = Number(current);
  const label = audioEncoderLabel(encoder);
  const named = (below: boolean) =>
    channels > 0 && (encoder === "aac" || encoder === "opus" || (below && dolby(encoder)))
      ? `${label} ${channelName(channels)}`
      : label;
  let first: SelectOption;
  if (b > high) first = { value: current, label: `${current} kbps (${named(false)} stops at ${high})`, disabled: true };
  else if (b < low)
    first = { value: current, label: `${current} kbps (${named(true)} starts at ${low})`, disabled: true };
  else first = { value: current, label: `${current} kbps` };
  return [first, ...steps];
}

// A new encoder: the channels come down to what it can write, and a lossy
// one starts at its default bitrate.
export function withEncoder(choice: AudioChoice, encoder: string, source: number): AudioChoice {
  const next = { ...choice };
  const count = choice.channels === "keep" ? source : (layoutCounts[choice.channels] ?? source);
  const most = maxChannels(encoder);
  if (count > most) next.channels = most === 6 ? "5point1" : "7point1";
  next.encoder = encoder;
  if (isLossy(encoder)) next.bitrate = defaultBitrate(encoder, outputChannels(next, source));
  return next;
}

// New channels: a bitrate left at its default follows the new default;
// any other is fitted into the new range.
export function withChannels(choice: AudioChoice, channels: string, source: number): AudioChoice {
  const next = { ...choice, channels };
  if (!isLossy(choice.encoder)) return next;
  const before = outputChannels(choice, source);
  const after = outputChannels(next, source);
  if (choice.bitrate === defaultBitrate(choice.encoder, before)) {
    next.bitrate = defaultBitrate(choice.encoder, after);
    return next;
  }
  const b = Number(choice.bitrate);
  const low = minBitrate(choice.encoder, after);
  const high = maxBitrate(choice.encoder, after);
  if (b < low) next.bitrate = String(bitrateLadder.find((step) => step >= low) ?? low);
  else if (b > high) next.bitrate = String([...bitrateLadder].reverse().find((step) => step <= high) ?? high);
  return next;
}

// The encoders offered for a container: WebM carries only Opus (and a copy).
export function encoderOptions(container: string): SelectOption[] {
  return audioEncoders.map(({ value, label }) =>
    container === "webm" && value !== "copy" && value !== "opus"
      ? { value, label: `${label} (not in WebM)`, disabled: true }
      : { value, label },
  );
}

// An override made from a track's current choice, with the batch's
// samplerate, gain and DRC where the choice has none.
export function overrideFrom(choice: AudioChoice, settings: Record<string, unknown>): AudioChoice {
  const batch = (key: string) => String(settings[key] ?? "");
  return {
    ...choice,
    samplerate: choice.samplerate ?? batch("samplerate"),
    gain: choice.gain ?? batch("gain"),
    drc: choice.drc ?? batch("drc"),
  };
}
