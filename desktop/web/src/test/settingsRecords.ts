// The settings as the native side answers them, for tests: the defaults of
// a fresh data folder, the test's own fields on top.

import type { SettingsView } from "../bridge/records";

export const settingsView = (extra: Partial<SettingsView> = {}): SettingsView => ({
  tmdb_configured: false,
  tmdb_key_file: null,
  tmdb_available: false,
  metadata_provider: "omdb",
  active_metadata_provider: "omdb",
  lookup_service_available: false,
  opensubtitles_enabled: false,
  opensubtitles_configured: false,
  preferred_language: "eng",
  theme: "system",
  output_folder: "",
  organise_into_library: false,
  movies_library_folder: "",
  tv_library_folder: "",
  keep_original: false,
  inspect_subtitles_on_scan: true,
  show_poster_artwork: true,
  offline_mode: false,
  notify_queue: true,
  queue_finish_action: "nothing",
  power_actions_available: true,
  ...extra,
});
