// Session records as the native side sends them, for tests: the test's own
// fields on top of the plainest record.

import type { SessionFileRecord, TrackFlags, TrackView } from "../bridge/records";

// The six flags of a track, those the test names set.
export const trackFlags = (set: Partial<TrackFlags> = {}): TrackFlags => ({
  default: false,
  forced: false,
  hearing_impaired: false,
  visual_impaired: false,
  commentary: false,
  original: false,
  ...set,
});

// A scanned file with no tracks, no rename and no destination yet.
export const sessionFile = (path: string, extra: Partial<SessionFileRecord> = {}): SessionFileRecord => ({
  type: "file",
  path,
  tracks: [],
  rename: null,
  destination_path: null,
  library_note: null,
  analyzing: false,
  error: null,
  ...extra,
});

// A kept English text subtitle whose verdict needs no review.
export const trackView = (index: number, extra: Partial<TrackView> = {}): TrackView => ({
  track_index: index,
  track_type: "subtitle",
  language: "eng",
  codec: "subrip",
  name: `Track ${index}`,
  action: "keep",
  pending: false,
  scanned: true,
  confidence: 0.8,
  verdict: "Full",
  ...extra,
});
