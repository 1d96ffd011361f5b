#pragma once
// The compress part of the application state: the batch encode settings, the
// encode preset they came from, and the per-file overrides, compress switches
// and automatic crops. Nothing of it is saved: it lives for one run.

#include <cstdint>
#include <expected>
#include <future>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/encode/auto_crop.h"
#include "core/encode/encode_settings.h"
#include "core/media/media_model.h"

namespace qb::state {

// A file's sparse override of the batch settings: a JSON object whose keys
// are settings field names as the settings JSON writes them and whose values
// have that field's JSON form. Members are kept as they come; a key that
// names no field has no effect, a value of the wrong form makes the file's
// effective settings fail until it is replaced or the override is reset. An
// empty object behaves like no override.
using FileOverride = nlohmann::json;

// A file's per-track audio choices: the override's "audio_track_overrides"
// member, an object keyed by the decimal track index with AudioChoice values.
using AudioOverrides = nlohmann::json;

inline constexpr const char* audio_track_overrides_key = "audio_track_overrides";

// The last sample encode of a file, kept for its comparison frames.
struct StoredSample {
    std::string source_path{};
    // The temporary file holding the encoded sample.
    std::string sample_path{};
    std::int64_t start_ms = 0;
    std::int64_t len_ms = 0;
    std::optional<media::VideoTrack> source_video{};
    std::optional<media::VideoTrack> sample_video{};
    // Width and height of sample_video; present exactly when it is.
    std::optional<std::pair<std::int64_t, std::int64_t>> sample_size{};
    // The picture geometry filters of the encode.
    std::vector<std::string> source_filters{};
};

inline constexpr const char* default_encode_preset_id = "1080p-balanced";

// A crop detection under way for one path. Callers that come meanwhile wait
// for its answer instead of measuring again; the ticket tells the measurer,
// when it is done, whether its entry is still the current one (a removal or
// a rewrite of the file drops it, and then the finding is not stored).
struct CropMeasuring {
    std::uint64_t ticket = 0;
    std::shared_future<std::optional<std::string>> answer{};
};

struct CompressState {
    encode::EncodeSettings batch_settings;
    // The encode preset the batch settings were last taken from; it may name
    // a preset deleted since.
    std::optional<std::string> active_preset_id;
    // The batch settings were changed after the active preset was applied,
    // reverted to or saved.
    bool preset_dirty = false;
    // The per-file maps, keyed by the path exactly as the page sends it.
    std::unordered_map<std::string, FileOverride> overrides;
    // False: the file is written without encoding; no entry counts as true.
    std::unordered_map<std::string, bool> encode_enabled;
    encode::CropCache crop_cache;
    std::unordered_map<std::string, CropMeasuring> crop_measuring;
    std::uint64_t next_crop_ticket = 0;
};

// The compress part at start-up: the stored default encode preset (else
// "1080p-balanced") and its settings (else the defaults).
CompressState initial_compress_state();

// The settings of the encode preset with this id: the built-in catalogue
// first, then encode_presets.json (read afresh); none when no preset has it.
std::optional<encode::EncodeSettings> encode_preset_settings(std::string_view id);

// The display name of the preset with this id, looked up like its settings,
// or "—" when there is no id or no preset has it. Never fails.
std::string encode_preset_name(const std::optional<std::string>& id);

// The stored default encode preset id, or "1080p-balanced".
std::string default_encode_preset();

// The file's effective settings: the batch settings written as a JSON object,
// each member of the file's override laid over it whole, and the result read
// back through the settings reader (legacy migration, defaults for missing
// fields). Fails with the reader's message. The caller holds the compress lock.
std::expected<encode::EncodeSettings, std::string> effective_encode_settings(const CompressState& state,
                                                                             const std::string& path);

// Removes the override's "audio_track_overrides" member and gives it back.
std::optional<AudioOverrides> take_audio_overrides_key(FileOverride& override_object);

// Removes the path's override and gives it back.
std::optional<FileOverride> remove_file_override(std::unordered_map<std::string, FileOverride>& overrides,
                                                 const std::string& path);

// Whether the path has an override with at least one member.
bool has_file_override(const CompressState& state, const std::string& path);

// Whether the file is to be encoded (no entry counts as true).
bool is_encode_enabled(const CompressState& state, const std::string& path);

// Moves the per-file compress state of a file written to a new path: the old
// crop goes (the picture may have changed), the override loses its per-track
// audio choices (track numbers change when a file is rewritten) and the rest,
// if anything, replaces any override at the new path; the compress switch
// moves along. The caller holds the compress lock.
void rekey_compress_state(CompressState& state, const std::string& old_path, const std::string& new_path);

// Drops every per-file entry of the path. The caller holds the compress lock.
void forget_compress_file(CompressState& state, const std::string& path);

}  // namespace qb::state
