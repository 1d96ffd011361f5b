#pragma once
// The Compress stage's audio track table: what happens to each audio track
// of a file, and a file's own choice for one of its tracks. The choices live
// in the file's override under "audio_track_overrides", so the effective
// settings (and through them the queue, the preview and the sample) see them.

#include "core/encode/compress_summary.h"
#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

// A file's audio tracks in the Compress stage: one row per probed audio
// track, whether the file is encoded, and whether it shows its queued job.
struct AudioTrackList {
    bool encode_enabled = true;
    bool queued = false;
    std::vector<encode::AudioTrackRow> tracks;
};

constexpr auto json_keys(std::type_identity<AudioTrackList>) {
    using support::key;
    return support::json_record<AudioTrackList>(
        "AudioTrackList", key("encode_enabled", &AudioTrackList::encode_enabled),
        key("queued", &AudioTrackList::queued), key("tracks", &AudioTrackList::tracks));
}

// get_compress_audio_tracks(path); a queued file shows its job.
dispatch::Answered<AudioTrackList> get_compress_audio_tracks(dispatch::CommandContext& context,
                                                             const dispatch::PathArgs& args);

struct SetCompressAudioOverrideArgs {
    std::string path;
    std::int64_t track_index = 0;
    std::optional<nlohmann::json> choice;
};

// set_compress_audio_override(path, trackIndex, choice): stores the choice
// for the track (null or no choice removes it); the member and then the
// file's override go when nothing is left in them. Answers null; a queued
// file and a path never scanned are refused.
dispatch::Answered<void> set_compress_audio_override(dispatch::CommandContext& context,
                                                     const SetCompressAudioOverrideArgs& args);

}  // namespace qb::commands
