// The texts and choices of the track detail pane, from a track record.

import type { LanguageOption } from "../bridge/commands";
import type { TrackFlags, TrackView, WordingDifference } from "../bridge/records";
import { groupedNumber } from "../format/text";
import { audioRoles, subtitleKinds } from "../format/trackKinds";
import { trackPlace } from "../format/trackPlace";
import { awaitsDecision } from "../session/sessionStore";
import { trackState } from "./organiseModel";
import { syncTag } from "./trackTableModel";

export interface Choice {
  value: string;
  label: string;
}

export const roleChoices: Readonly<Record<TrackView["track_type"], readonly Choice[]>> = {
  subtitle: subtitleKinds,
  audio: audioRoles,
};

export const flagChoices: Readonly<
  Record<TrackView["track_type"], readonly { key: keyof TrackFlags; label: string }[]>
> = {
  subtitle: [
    { key: "default", label: "Default" },
    { key: "forced", label: "Forced" },
    { key: "hearing_impaired", label: "Hearing Impaired" },
    { key: "commentary", label: "Commentary" },
  ],
  audio: [
    { key: "default", label: "Default" },
    { key: "commentary", label: "Commentary" },
    { key: "visual_impaired", label: "Visual Impaired" },
    { key: "original", label: "Original" },
  ],
};

const channelNames: Readonly<Record<number, string>> = { 1: "mono", 2: "stereo", 6: "5.1", 7: "6.1", 8: "7.1" };

export function channelText(track: Pick<TrackView, "channels" | "channel_layout">): string {
  const count = track.channels;
  if (typeof count === "number" && count > 0) return channelNames[count] ?? `${count} channels`;
  return track.channel_layout ?? "";
}

// "track {index} · {language} · {codec}" (or where a track not in the file
// yet comes from), and the channels of an audio track.
export function metaLine(track: TrackView): string {
  let text = `${trackPlace(track)} · ${track.language ?? ""} · ${track.codec_name ?? track.codec ?? ""}`;
  if (track.track_type === "audio") {
    const channels = channelText(track);
    if (channels) text += ` · ${channels}`;
  }
  return text;
}

export function languageName(code: string, choices: readonly LanguageOption[]): string {
  return choices.find((choice) => choice.code === code)?.name ?? code;
}

// The Language select: a code the list doesn't know comes first, marked.
export function languageOptions(language: string, choices: readonly LanguageOption[]): Choice[] {
  const options = choices.map((choice) => ({ value: choice.code, label: choice.name }));
  if (language && !choices.some((choice) => choice.code === language)) {
    options.unshift({ value: language, label: `${language} (not recognised)` });
  }
  return options;
}

export function suggestedLanguageText(track: TrackView, choices: readonly LanguageOption[]): string | null {
  const suggestion = track.suggested_language;
  if (!suggestion) return null;
  const name = languageName(suggestion.code, choices);
  if (!track.language || track.language === "und")
    return `The text reads as ${name}, but the track is not labelled with a language.`;
  return `The text reads as ${name}, but the track is labelled ${languageName(track.language, choices)}.`;
}

export function notReadLabel(track: TrackView): string {
  return track.verdict_from_label ? "Verdict from label" : "Not scanned";
}

export function notReadReason(track: TrackView): string {
  // Kept since: the reason given at the scan no longer holds.
  if (track.unread_because === "removal" && track.action === "keep")
    return "This track was skipped because it was set to be removed when the file was scanned — it is not in your preferred language. It is kept now; scan it to read its contents.";
  if (track.unread_because === "removal")
    return "This track was skipped because it is set to be removed — it is not in your preferred language. Skipping is what keeps a scan fast on a disc with many languages.";
  if (track.verdict_from_label)
    return "This track’s contents were not read, because reading subtitle contents is switched off in Settings. The verdict comes from its label, its flags and the file header, so it is less certain than one from reading it.";
  return "This track’s contents were not read, because reading subtitle contents is switched off in Settings, and its label does not say what kind of track it is.";
}

const leftAsItIs = 'shown as "Suggested" and left as it is until you choose Keep or Remove.';

function hasDuplicate(track: TrackView): track is TrackView & { duplicate_of: number } {
  return track.duplicate_of !== undefined && track.duplicate_of !== null;
}

// Why a suggested track waits for the user; nothing for a decided one.
export function pendingNote(track: TrackView): string | null {
  if (!awaitsDecision(track)) return null;
  const wording = track.wording_differences ?? [];
  const split = track.split_differently ?? null;
  if (hasDuplicate(track) && track.action === "remove" && (wording.length > 0 || split)) {
    const d = track.duplicate_of;
    if (wording.length > 0)
      return `Worded differently from track ${d} in places, so it may be the version you want — ${leftAsItIs}`;
    const how = split!.compared === 0 ? "its words couldn't be compared" : "only partly compared";
    return `Made separately from track ${d} and ${how}, so it may be worded differently where it wasn't read — ${leftAsItIs}`;
  }
  if (track.label_conflict) return `The track’s label disagrees with what its contents read as — ${leftAsItIs}`;
  return `Confidence below threshold — ${leftAsItIs}`;
}

const editLabels: Readonly<Record<string, string>> = {
  name: "name",
  language: "language",
  "flag:default": "Default flag",
  "flag:forced": "Forced flag",
  "flag:hearing_impaired": "Hearing Impaired flag",
  "flag:visual_impaired": "Visual Impaired flag",
  "flag:commentary": "Commentary flag",
  "flag:original": "Original flag",
};

// "name", "name and language", "name, language and Forced flag".
function editList(fields: readonly string[]): string {
  const words = fields.map((field) => editLabels[field] ?? field);
  if (words.length <= 1) return words.join("");
  return `${words.slice(0, -1).join(", ")} and ${words[words.length - 1]}`;
}

// What the user set on a track that a write will leave out, because the
// track leaves the file; nothing when everything set will be written.
export function unwrittenNote(track: TrackView): string | null {
  const fields = track.unwritten_edits ?? [];
  if (fields.length === 0) return null;
  const what = `The ${editList(fields)} you set`;
  if (track.replaced && track.replacement_written !== false) {
    return `${what} won’t be written: the copy made here takes this track’s place.`;
  }
  return `${what} won’t be written: this track is set to be removed. Choose Keep to write ${fields.length === 1 ? "it" : "them"}.`;
}

// For a track replaced by a copy made here (edited or converted): whether the
// copy is written in its place, or, when the copy is removed or waits for
// Keep or Remove, what becomes of the track itself.
export function replacedNotes(track: TrackView): { value: string; note: string } | null {
  if (!track.replaced) return null;
  if (track.replacement_written !== false) {
    return {
      value: "A copy made here takes this track's place",
      note: "The copy is written instead when you Apply or encode, so this track is removed.",
    };
  }
  const removed = track.action === "remove" && !track.pending;
  return {
    value: "A copy made here stands for this track, but isn't written",
    note: removed
      ? "The copy is set to be removed or waits for Keep or Remove, and this track is set to be removed too, so neither is written."
      : "The copy is set to be removed or waits for Keep or Remove, so this track is written as it is.",
  };
}

// For a track that waits for a decision: what the user set on it is written
// all the same, while the rest stays as the file has it.
export function ownEditsNote(track: TrackView): string | null {
  const fields = track.own_edits ?? [];
  if (!track.pending || fields.length === 0 || (track.unwritten_edits ?? []).length > 0) return null;
  if (track.track_index < 0) return null;
  return `The ${editList(fields)} you set ${fields.length === 1 ? "is" : "are"} written when you Apply or encode; the rest of the track stays as it is.`;
}

// For an attached file still waiting for Keep or Remove: it is not added
// until the user chooses Keep.
export function heldBackNote(track: TrackView): string | null {
  if (track.track_index >= 0 || !track.pending) return null;
  return "This subtitle file isn’t added while it waits for Keep or Remove. Choose Keep to add it.";
}

// The sentences of the Duplicate box.
export function duplicateSentences(track: TrackView): string[] {
  if (!hasDuplicate(track)) return [];
  const d = track.duplicate_of;
  const wording = track.wording_differences ?? [];
  const split = track.split_differently ?? null;
  if (wording.length === 0 && !split) {
    return [`A copy of track ${d} — the same lines at the same times. Removing it loses nothing; track ${d} stays.`];
  }
  const sentences: string[] = [];
  const prefer = "Keep whichever version you prefer.";
  if (wording.length === 1)
    sentences.push(
      `A near copy of track ${d} — the same lines at the same times, but one line read on both is worded differently. ${prefer}`,
    );
  else if (wording.length > 1)
    sentences.push(
      `A near copy of track ${d} — the same lines at the same times, but ${groupedNumber(wording.length)} lines read on both are worded differently. ${prefer}`,
    );
  else
    sentences.push(
      `A near copy of track ${d} — the same lines at the same times, but perhaps not the same words. ${prefer}`,
    );
  if (split) {
    const first = split.times[0] ?? "";
    const where =
      split.times.length === 1
        ? `at ${first}`
        : `in ${groupedNumber(split.times.length)} places, the first at ${first}`;
    const read =
      split.compared === 0
        ? "No text could be read on either to compare"
        : `Only ${groupedNumber(split.compared)} of ${groupedNumber(split.lines)} lines could be read on both${wording.length === 0 ? ", and those match" : ""}`;
    sentences.push(
      `It splits a line into cues differently ${where}, so the two were made separately. ${read}; the rest could be worded differently.`,
    );
  }
  return sentences;
}

export interface MarkedText {
  start: string;
  marked: string;
  end: string;
}

// Both texts cut into their common start, the differing middle and their
// common end, word by word.
export function markDifference(difference: Pick<WordingDifference, "original" | "copy">): {
  original: MarkedText;
  copy: MarkedText;
} {
  const a = difference.original.split(/\s+/).filter(Boolean);
  const b = difference.copy.split(/\s+/).filter(Boolean);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) ++head;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) ++tail;
  const cut = (words: string[]): MarkedText => ({
    start: words.slice(0, head).join(" "),
    marked: words.slice(head, words.length - tail).join(" "),
    end: words.slice(words.length - tail).join(" "),
  });
  return { original: cut(a), copy: cut(b) };
}

export function verdictChips(track: TrackView): { keep: boolean; remove: boolean } {
  const remove = trackState(track) === "remove";
  return { keep: !remove, remove };
}

export function reTimedText(offsetMs: number | undefined): string | null {
  const tag = syncTag(offsetMs, 3);
  if (!tag) return null;
  return `${tag} — lines appear ${offsetMs! > 0 ? "later" : "earlier"}`;
}

// Which subtitle tools a track offers. Editing rewrites the track from the
// cues it was read as, so a track that was never read can't be edited: its
// cue list would be empty and saving it would replace the real track.
export interface SubtitleToolOffers {
  inspect: boolean;
  edit: boolean;
  sync: boolean;
  syncEnabled: boolean;
  convert: boolean;
}

export function subtitleToolOffers(track: TrackView): SubtitleToolOffers {
  const subtitle = track.track_type === "subtitle";
  return {
    inspect: subtitle,
    // A replaced track is edited through the copy that took its place.
    edit: subtitle && !track.is_image_based && track.scanned !== false && !track.replaced,
    sync: subtitle,
    syncEnabled: subtitle && track.scanned !== false,
    convert: subtitle && track.is_image_based === true && track.track_index >= 0 && !track.replaced,
  };
}

// Whether the picture reader knows the track's language; without a list
// every language is tried.
export function languageReadable(track: TrackView, readable: readonly string[] | null): boolean {
  return readable === null || readable.includes(track.language ?? "");
}

export function conversionValue(done: number, total: number): string {
  return total === 0
    ? "Taking the subtitles out of the file…"
    : `Reading ${groupedNumber(done)} of ${groupedNumber(total)} lines…`;
}

export const accuracyWarning =
  "Not 100% accurate. Expect the odd misread word, so check it in Edit subtitles before you apply.";

// The audio rows of get_compress_audio_tracks, as far as the pane reads them.
export interface AudioTrackRow {
  track_index: number;
  status: string;
  preference: string;
  has_override: boolean;
  output: string | null;
  warnings: string[];
  error?: string | null;
}

export interface AudioTracksAnswer {
  encode_enabled: boolean;
  queued?: boolean;
  tracks: AudioTrackRow[];
}

export interface EncodeBox {
  value: string;
  note: string;
  warnings: string[];
}

export function encodeBox(answer: AudioTracksAnswer, trackIndex: number): EncodeBox | null {
  const row = answer.tracks?.find((entry) => entry.track_index === trackIndex);
  if (!row) return null;
  if (!answer.encode_enabled)
    return { value: "Copied as it is", note: "This file isn't set to compress.", warnings: [] };
  const warnings = row.warnings ?? [];
  if (row.status === "remove")
    return { value: "Not encoded", note: "This track is set to remove, so nothing is written.", warnings };
  if (row.error) return { value: "Can't be encoded", note: row.error, warnings };
  const note = row.has_override
    ? "A one-off override for this file — change it in Compress → Audio."
    : `From your ${row.preference} preference — change it in Compress → Audio.`;
  return { value: row.output ?? "—", note, warnings };
}
