// How a subtitle dialog names its track, and which tracks may be edited.

import type { TrackView } from "../bridge/records";

export function trackDialogTitle(track: TrackView): string {
  return track.name ? track.name : "(unnamed track)";
}

export function trackDialogMeta(track: TrackView): string {
  const base = `track ${track.track_index} · ${track.language}`;
  return track.codec ? `${base} · ${track.codec}` : base;
}

// Only a text track whose lines were read can be edited: an unread track
// would be saved as an empty one. A track already replaced by an edited or
// converted copy is edited through that copy.
export function canEditCues(track: TrackView): boolean {
  return track.track_type === "subtitle" && track.is_image_based !== true && track.scanned !== false && track.replaced !== true;
}
