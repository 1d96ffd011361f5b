// Session records as the native side sends them, for tests: a scanned file
// with no tracks, no rename and no destination yet, the test's own fields on
// top.

import type { SessionFileRecord } from "../bridge/records";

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
