// How a subtitle dialog names its track.

import type { TrackView } from "../bridge/records";
import { trackPlace } from "../format/trackPlace";

export function trackDialogTitle(track: TrackView): string {
  return track.name ? track.name : "(unnamed track)";
}

export function trackDialogMeta(track: TrackView): string {
  const base = `${trackPlace(track)} · ${track.language}`;
  return track.codec ? `${base} · ${track.codec}` : base;
}
