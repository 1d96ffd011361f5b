#pragma once
// The compress part of the application state: the batch encode settings and
// the per-file overrides.

#include <string>
#include <unordered_map>

#include "core/encode/encode_settings.h"

namespace qb::state {

// A file's sparse override of the batch settings.
struct FileOverride {};
// A file's per-track audio choices.
struct AudioOverrides {};

// The last sample encode of a file, kept for its comparison frames.
struct StoredSample {};

inline constexpr const char* default_encode_preset_id = "1080p-balanced";

struct CompressState {
    encode::EncodeSettings batch_settings;
    std::string active_preset_id;
    // The three per-file maps, keyed by path; the compress commands give
    // their values substance.
    std::unordered_map<std::string, FileOverride> overrides;
    std::unordered_map<std::string, AudioOverrides> audio_overrides;
    std::unordered_map<std::string, bool> encode_enabled;
    bool preset_dirty = false;
};

// The compress part at start-up: the stored default encode preset (else
// "1080p-balanced") and its settings (else the defaults).
CompressState initial_compress_state();

}  // namespace qb::state
