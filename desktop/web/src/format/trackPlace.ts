// Where a track comes from, as its header line names it: the file's own
// tracks by their number; a track the user attached or converted has none
// in the file yet (the native side counts those below zero).

import type { TrackView } from "../bridge/records";

export function trackPlace(track: Pick<TrackView, "track_index" | "converted_from">): string {
  if (track.track_index >= 0) return `track ${track.track_index}`;
  if (track.converted_from !== undefined) return `text read from track ${track.converted_from}`;
  return "attached file";
}
