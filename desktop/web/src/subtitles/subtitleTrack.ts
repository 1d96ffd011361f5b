// How a subtitle dialog names its track.

import type { TrackView } from "../bridge/records";
import { trackPlace } from "../format/trackPlace";

export function trackDialogTitle(track: TrackView): string {
  return track.name ? track.name : "(unnamed track)";
}

export function trackDialogMeta(track: TrackView): string {
  const base = `${trackPlace(track)} · ${track.language}`;
  const codec = track.codec_name ?? track.codec;
  return codec ? `${base} · ${codec}` : base;
}
