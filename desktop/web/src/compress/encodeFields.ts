// The one table that turns the encode settings into controls on the
// Compress stage's Dimensions, Filters, Video, Subtitles and Chapters tabs:
// per field its label, kind, options, tooltip, placeholder and when it shows.

import type { FieldGroup, FieldRange, FieldSpec } from "../controls/FieldGroups";
import type { SelectOption } from "../controls/SelectField";
import { encoderLabel, encoderNames } from "./encoders";

export type Settings = Record<string, unknown>;

// What a form needs beyond the settings: which encoders run here.
export interface EncodeFormContext {
  encoder_capabilities: Record<string, boolean>;
}

export type EncodeField = FieldSpec<Settings, EncodeFormContext>;
export type EncodeGroup = FieldGroup<Settings, EncodeFormContext>;

export type FormTab = "dimensions" | "filters" | "video" | "subtitles" | "chapters";

// Options written as value, or [value, label].
function opts(...entries: (string | [string, string])[]): SelectOption[] {
  return entries.map((entry) =>
    typeof entry === "string" ? { value: entry, label: entry } : { value: entry[0], label: entry[1] },
  );
}

const text = (settings: Settings, key: string) => String(settings[key] ?? "");
const encoderOf = (settings: Settings) => text(settings, "encoder");

const tuneOptions: Record<string, SelectOption[]> = {
  x264: opts(["none", "None"], "film", "animation", "grain", "stillimage", "fastdecode"),
  x265: opts(["none", "None"], "animation", "grain", "fastdecode"),
};

const h265Profiles = opts(["auto", "Auto"], "main", "main10", ["rext", "RExt"]);
const profileOptions: Record<string, SelectOption[]> = {
  x264: opts(["auto", "Auto"], "baseline", "main", "high"),
  x265: h265Profiles,
  nvenc: h265Profiles,
  qsv: h265Profiles,
  amf: opts(["auto", "Auto"], "main", "main10"),
};

const levelOptions = opts(["auto", "Auto"], "3.0", "3.1", "4.0", "4.1", "5.0", "5.1");

export function tuneOptionsFor(encoder: string): SelectOption[] {
  return tuneOptions[encoder] ?? [];
}

export function profileOptionsFor(encoder: string): SelectOption[] {
  return profileOptions[encoder] ?? [];
}

export function levelOptionsFor(encoder: string): SelectOption[] {
  return encoder === "qsv" ? [] : levelOptions;
}

export function bitDepthOptionsFor(encoder: string): SelectOption[] {
  const depths = opts(["8", "8-bit"], ["10", "10-bit"]);
  return encoder === "x265" ? [...depths, { value: "12", label: "12-bit" }] : depths;
}

// The encoder list: an encoder this computer failed to run is named so and
// can't be chosen; one missing from the map counts as available.
export function encoderOptions(context: EncodeFormContext): SelectOption[] {
  return encoderNames.map(({ value, label }) => {
    const unavailable = context.encoder_capabilities[value] === false;
    return { value, label: unavailable ? `${label}: not available on this computer` : label, disabled: unavailable };
  });
}

const defaultScale: Required<FieldRange> = {
  label: "RF",
  min: 0,
  max: 51,
  tip: "Lower is better quality and a larger file. 18–24 is a good range for 1080p. 1080p Balanced uses 20.",
};

const qualityScales: Record<string, Required<FieldRange>> = {
  x264: {
    label: "RF",
    min: 0,
    max: 51,
    tip: "Lower is better quality and a larger file. 18–23 is a good range for 1080p.",
  },
  svtav1: {
    label: "RF",
    min: 0,
    max: 63,
    tip: "Lower is better quality and a larger file. AV1's scale runs to 63, and reads higher than x265's for the same quality: RF 26 here looked about the same as x265 at RF 20 in testing, in a smaller file. 24–32 is a good range for 1080p.",
  },
  nvenc: {
    label: "CQ",
    min: 1,
    max: 51,
    tip: "NVENC's constant quality, on its own scale. Lower is better quality and a larger file. In testing, CQ 26 came out close to x265 at RF 20 in size and quality.",
  },
  qsv: {
    label: "Quality",
    min: 1,
    max: 51,
    tip: "Quick Sync's quality level, on its own scale. Lower is better quality and a larger file. Not compared with x265 in testing, so try a short sample first.",
  },
  amf: {
    label: "QP",
    min: 0,
    max: 51,
    tip: "AMD's fixed quantiser: every frame gets the same QP, so the size follows the content more than it does with RF. Lower is better quality and a larger file. Not compared with x265 in testing, so try a short sample first.",
  },
};

export function qualityScale(encoder: string): Required<FieldRange> {
  return qualityScales[encoder] ?? defaultScale;
}

export const encodeFormTabs: Record<FormTab, EncodeGroup[]> = {
  dimensions: [
    {
      label: "Resolution",
      fields: [
        {
          key: "resolution_limit",
          label: "Resolution limit",
          kind: "select",
          options: opts(
            ["none", "None"],
            ["8k", "8K (7680x4320)"],
            ["4k", "4K UHD (3840x2160)"],
            ["1440p", "1440p HD (2560x1440)"],
            ["1080p", "1080p HD (1920x1080)"],
            ["720p", "720p HD (1280x720)"],
            ["576p", "576p SD (720x576)"],
            ["480p", "480p SD (720x480)"],
          ),
          tip: "Scales the source down to fit, preserving aspect ratio. Ignored when a width or height is set below.",
        },
        {
          key: "allow_upscaling",
          label: "Allow upscaling",
          kind: "check",
          tip: "Scale up if the source is smaller than the limit",
        },
        {
          key: "width",
          label: "Width",
          kind: "number",
          tip: "With Height, an exact size. On its own, the height follows the picture's shape. 0 = not set.",
        },
        {
          key: "height",
          label: "Height",
          kind: "number",
          tip: "With Width, an exact size. On its own, the width follows the picture's shape. 0 = not set.",
        },
      ],
    },
    {
      label: "Output size",
      fields: [
        {
          key: "anamorphic",
          label: "Anamorphic",
          kind: "select",
          options: opts(["auto", "Automatic"], ["off", "Off"]),
          tip: "Off resizes to square pixels, for players that ignore pixel shape.",
        },
        {
          key: "crop_mode",
          label: "Cropping",
          kind: "select",
          options: opts(["auto", "Automatic"], ["off", "None"], ["manual", "Custom"]),
          tip: "Automatic detects and removes letterbox bars.",
        },
        {
          key: "rotate",
          label: "Rotation",
          kind: "select",
          options: opts(["0", "None"], ["90", "90° clockwise"], ["180", "180°"], ["270", "90° anticlockwise"]),
        },
        {
          key: "pad_mode",
          label: "Padding",
          kind: "select",
          options: opts(["none", "None"], ["fill", "Fill to size"]),
          tip: "Fits the picture inside the width and height, or the resolution limit, and adds black bars to fill it.",
        },
      ],
    },
  ],
  filters: [
    {
      label: "Filters",
      fields: [
        {
          key: "detelecine",
          label: "Detelecine",
          kind: "select",
          options: opts(["off", "Off"], ["default", "Default"], ["custom", "Custom"]),
          tip: "Reverses telecine (3:2 pulldown) on film sources that were converted to video frame rates.",
        },
        {
          key: "deinterlace",
          label: "Deinterlace",
          kind: "select",
          options: opts(
            ["off", "Off"],
            ["yadif_frame", "Yadif — one frame per field pair"],
            ["yadif_field", "Yadif — one frame per field"],
            ["bwdif_frame", "Bwdif — one frame per field pair"],
            ["bwdif_field", "Bwdif — one frame per field"],
          ),
        },
        {
          key: "interlace_detect",
          label: "Interlace detection",
          kind: "select",
          options: opts(
            ["off", "Off"],
            ["default", "Default"],
            ["fast", "Fast"],
            ["lesssensitive", "Less sensitive"],
            ["custom", "Custom"],
          ),
          tip: "Off deinterlaces every frame above; otherwise only frames detected as interlaced are.",
          visible: (s) => text(s, "deinterlace") !== "off",
        },
        {
          key: "denoise",
          label: "Denoise",
          kind: "select",
          options: opts(["off", "Off"], ["hqdn3d", "hqdn3d"], ["nlmeans", "NLMeans"]),
          tip: "NLMeans keeps more detail. It runs on the graphics card where there is one, at no cost in speed; otherwise on the processor, where the encode takes about a quarter longer.",
        },
        {
          key: "denoise_preset",
          label: "Denoise strength",
          kind: "select",
          options: opts(
            ["custom", "Custom"],
            ["ultralight", "Ultralight"],
            ["light", "Light"],
            ["medium", "Medium"],
            ["strong", "Strong"],
          ),
          visible: (s) => text(s, "denoise") !== "off",
        },
        {
          key: "denoise_tune",
          label: "Tune",
          kind: "select",
          options: opts(
            ["none", "None"],
            ["film", "Film"],
            ["grain", "Grain"],
            ["highmotion", "High Motion"],
            ["animation", "Animation"],
            ["tape", "Tape"],
            ["sprite", "Sprite"],
          ),
          tip: "Adjusts NLMeans' patch and search sizes for the content type.",
          visible: (s) => text(s, "denoise") === "nlmeans",
        },
        {
          key: "sharpen",
          label: "Sharpen",
          kind: "select",
          options: opts(["off", "Off"], ["unsharp", "Unsharp"], ["lapsharp", "Lapsharp"]),
        },
        {
          key: "deblock",
          label: "Deblock",
          kind: "select",
          options: opts(
            ["off", "Off"],
            ["ultralight", "Ultralight"],
            ["light", "Light"],
            ["medium", "Medium"],
            ["strong", "Strong"],
            ["stronger", "Stronger"],
            ["verystrong", "Very Strong"],
          ),
        },
        { key: "grayscale", label: "Greyscale", kind: "check", tip: "Discard colour information" },
      ],
    },
    {
      label: "Advanced",
      fields: [
        {
          key: "detelecine_custom",
          label: "Custom detelecine params",
          kind: "text",
          placeholder: "first_field=top:pattern=2332",
          visible: (s) => text(s, "detelecine") === "custom",
        },
        {
          key: "interlace_detect_custom",
          label: "Custom idet params",
          kind: "text",
          placeholder: "intl_thres=1.04:prog_thres=1.5:rep_thres=3",
          visible: (s) => text(s, "deinterlace") !== "off" && text(s, "interlace_detect") === "custom",
        },
        {
          key: "denoise_custom",
          label: "Custom denoise params",
          kind: "text",
          placeholder: "s=3.0:p=7:r=15",
          visible: (s) => text(s, "denoise") !== "off" && text(s, "denoise_preset") === "custom",
        },
      ],
    },
  ],
  video: [
    {
      label: "Encoder",
      fields: [
        {
          key: "encoder",
          label: "Video encoder",
          kind: "select",
          optionsFor: (_s, context) => encoderOptions(context),
        },
        {
          key: "vpreset",
          label: "Encoder preset",
          kind: "select",
          options: opts("ultrafast", "veryfast", "fast", "medium", "slow", "slower", "veryslow"),
          tip: "Slower presets give a smaller file at the same quality.",
        },
        {
          key: "tune",
          label: "Tune",
          kind: "select",
          optionsFor: (s) => tuneOptionsFor(encoderOf(s)),
          visible: (s) => ["x264", "x265"].includes(encoderOf(s)),
        },
        {
          key: "profile",
          label: "Profile",
          kind: "select",
          optionsFor: (s) => profileOptionsFor(encoderOf(s)),
          visible: (s) => !["svtav1", "copy"].includes(encoderOf(s)),
        },
        {
          key: "level",
          label: "Level",
          kind: "select",
          optionsFor: (s) => levelOptionsFor(encoderOf(s)),
          visible: (s) => !["svtav1", "qsv", "copy"].includes(encoderOf(s)),
        },
        { key: "bit_depth", label: "Bit depth", kind: "select", optionsFor: (s) => bitDepthOptionsFor(encoderOf(s)) },
      ],
    },
    {
      label: "Quality",
      fields: [
        {
          key: "quality_mode",
          label: "Rate control",
          kind: "select",
          options: opts(["quality", "Constant quality"], ["bitrate", "Average bitrate"]),
        },
        {
          key: "quality",
          label: "RF",
          kind: "range",
          rangeFor: (s) => qualityScale(encoderOf(s)),
          visible: (s) => text(s, "quality_mode") !== "bitrate",
        },
        {
          key: "bitrate",
          label: "Bitrate (kbps)",
          kind: "number",
          visible: (s) => text(s, "quality_mode") === "bitrate",
        },
        { key: "two_pass", label: "Two-pass", kind: "check", tip: "Run a second pass for a more accurate bitrate" },
        {
          key: "turbo_first",
          label: "Turbo first pass",
          kind: "check",
          tip: "Speed up the analysis pass. The finished file uses the full settings either way.",
          visible: (s) => s.two_pass === true && ["x264", "x265"].includes(encoderOf(s)),
        },
        {
          key: "color_range",
          label: "Color range",
          kind: "select",
          options: opts(["auto", "Same as source"], ["limited", "Limited"], ["full", "Full"]),
        },
        {
          key: "fps_mode",
          label: "Framerate mode",
          kind: "select",
          options: opts(["vfr", "Variable"], ["cfr", "Constant"], ["pfr", "Peak limited"]),
        },
        {
          key: "fps",
          label: "Framerate",
          kind: "select",
          options: opts(["same", "Same as source"], "23.976", "24", "25", "29.97", "30", "50", "59.94", "60"),
        },
        {
          key: "extra_options",
          label: "Extra encoder options",
          kind: "text",
          placeholder: "e.g. ref=5:bframes=8",
          tip: "Passed straight through to the encoder (x264/x265 only).",
        },
      ],
    },
  ],
  subtitles: [
    {
      label: "Subtitle handling",
      fields: [
        {
          key: "sub_burn_in",
          label: "Burn in",
          kind: "select",
          options: opts(["none", "None"], ["foreign", "Foreign audio scan"], ["first", "First kept track"]),
          tip: "Burning in renders the subtitles into the picture permanently.",
        },
        {
          key: "sub_forced_only",
          label: "Forced only",
          kind: "check",
          tip: "Keep only forced subtitles from each track",
        },
        {
          key: "sub_default_track",
          label: "Default track",
          kind: "select",
          options: opts(["none", "None"], ["first-kept", "First kept track"], ["preferred", "Preferred language"]),
        },
      ],
    },
  ],
  chapters: [
    {
      label: "Chapters",
      fields: [
        {
          key: "chapter_markers",
          label: "Chapter markers",
          kind: "check",
          tip: "Write chapter markers into the output",
        },
      ],
    },
  ],
};

// The settings shared by every encoded audio track, edited on the Audio tab
// with the same form (one group without a heading).
export const sharedAudioFields: EncodeGroup[] = [
  {
    fields: [
      {
        key: "audio_fallback",
        label: "Passthrough fallback",
        kind: "select",
        options: opts(["ac3", "AC3"], ["aac", "AAC"], ["none", "None"]),
        tip: "Used for a track the container can't carry as it is: TrueHD in MP4, or anything but Opus and Vorbis in WebM.",
      },
      {
        key: "samplerate",
        label: "Samplerate",
        kind: "select",
        options: opts(["auto", "Same as source"], ["44100", "44.1 kHz"], ["48000", "48 kHz"]),
        tip: "Opus is always written at 48 kHz.",
      },
      { key: "gain", label: "Gain (dB)", kind: "text", placeholder: "0" },
      {
        key: "drc",
        label: "Dynamic range compression",
        kind: "text",
        placeholder: "0",
        tip: "Off at 0. Values above 1 flatten loud and quiet passages.",
      },
      {
        key: "keep_lossy_audio",
        label: "Copy lossy tracks that are small enough",
        kind: "check",
        tip: "A lossy track (AC3, DTS, AAC and so on) no bigger than its row's bitrate is copied as it is, since encoding it again would only lose quality. Lossless tracks (TrueHD, DTS-HD MA, FLAC, PCM) are always encoded. A one-off override is never changed by this.",
      },
    ],
  },
];

// Keys the Audio tab edits with controls of its own.
export const audioTableKeys = ["audio_preferences", "audio_track_overrides"] as const;

// Keys this page shows no control for: they keep what the preset gave them.
export const presetOnlyKeys = ["container", "web_optimized", "align_av_start", "crop_rect"] as const;

// Every key a control of the page edits, in table order.
export function editedKeys(): string[] {
  const forms = Object.values(encodeFormTabs).flat();
  return [...forms, ...sharedAudioFields].flatMap((group) => group.fields.map((field) => field.key));
}

export { encoderLabel };
