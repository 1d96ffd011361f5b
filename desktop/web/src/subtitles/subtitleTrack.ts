// How a subtitle dialog names its track.

import type { TrackView } from "../bridge/records";

export function trackDialogTitle(track: TrackView): string {
  return track.name ? track.name : "(unnamed track)";
}

export function trackDialogMeta(track: TrackView): string {
  const base = `track ${track.track_index} · ${track.language}`;
  return track.codec ? `${base} · ${track.codec}` : base;
}
