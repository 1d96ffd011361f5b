// Compress records as the native side answers them, for tests.

import type { CompressStateView, EncodePresetListEntry } from "../bridge/records";

export const stateView = (extra: Partial<CompressStateView> = {}): CompressStateView => ({
  batch_settings: { encoder: "x265", quality: 20 },
  active_preset_id: "1080p-balanced",
  preset_name: "1080p Balanced",
  preset_dirty: false,
  default_preset_id: "1080p-balanced",
  encoder_capabilities: { copy: true, x264: true, x265: true, svtav1: true, nvenc: false, qsv: false, amf: false },
  ...extra,
});

export const presetRow = (id: string, extra: Partial<EncodePresetListEntry> = {}): EncodePresetListEntry => ({
  id,
  name: id,
  is_custom: false,
  group: "HD",
  description: "",
  hidden: false,
  ...extra,
});
