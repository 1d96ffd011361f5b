// What a track can be classified as, with the label the page shows for each,
// in the order the page offers them.

// The six kinds of subtitle track.
export const subtitleKinds = [
  { value: "full", label: "Full" },
  { value: "sdh", label: "SDH" },
  { value: "foreign_language", label: "Foreign Language" },
  { value: "on_screen_text", label: "On-Screen Text" },
  { value: "on_screen_sdh_text", label: "On-Screen SDH Text" },
  { value: "commentary", label: "Commentary" },
] as const;

export type SubtitleKind = (typeof subtitleKinds)[number]["value"];

// The four roles of an audio track.
export const audioRoles = [
  { value: "main", label: "Main" },
  { value: "alternate", label: "Alternate" },
  { value: "commentary", label: "Commentary" },
  { value: "descriptive", label: "Descriptive" },
] as const;

// The label of any subtitle kind or audio role, by its value.
export const trackKindLabels: Readonly<Record<string, string>> = Object.fromEntries(
  [...subtitleKinds, ...audioRoles].map((kind) => [kind.value, kind.label]),
);
