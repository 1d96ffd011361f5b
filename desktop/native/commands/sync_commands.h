#pragma once
// The subtitle sync view's commands: what it shows of a track (its cues, the
// stretch to preview, its offset), the preview stream itself, and the
// pictures of a picture track within a stretch.

#include "core/media/subtitle_cue.h"
#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

struct GetSyncSessionArgs {
    std::string path;
    std::int64_t track_index = 0;
    std::optional<std::uint64_t> section;
};

// The stretch of the film the sync view previews, and how many of the
// track's lines fall in it.
struct SyncWindowView {
    std::int64_t start_ms = 0;
    std::int64_t len_ms = 0;
    std::size_t lines = 0;
};

// What the sync view shows of a track: its cues, the stretch, the offset and
// its bound, whether the pictures can be shown, the preview's audio stream
// (none: silent), the film's length, the media type the preview is played
// under and how many stretches there are.
struct SyncSession {
    std::vector<media::SubtitleCue> cues;
    SyncWindowView window;
    std::int64_t offset_ms = 0;
    std::int64_t max_offset_ms = 0;
    bool is_image_based = false;
    bool has_images = false;
    std::optional<std::int64_t> audio_stream;
    std::int64_t duration_ms = 0;
    std::string mime;
    std::size_t section_count = 0;
};

// One picture of a picture track: its time, the frame its positions refer
// to, its palette (Base64 RGBA) and its objects (Base64 palette indices).
struct SyncPictureObject {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string pixels;
};

struct SyncPicture {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::uint32_t frame_width = 0;
    std::uint32_t frame_height = 0;
    std::string palette;
    std::vector<SyncPictureObject> objects;
};

constexpr auto json_keys(std::type_identity<SyncWindowView>) {
    using support::key;
    using W = SyncWindowView;
    return support::json_record<W>("SyncWindow", key("start_ms", &W::start_ms), key("len_ms", &W::len_ms),
                                   key("lines", &W::lines));
}

constexpr auto json_keys(std::type_identity<SyncSession>) {
    using support::key;
    using S = SyncSession;
    return support::json_record<S>("SyncSession", key("cues", &S::cues), key("window", &S::window),
                                   key("offset_ms", &S::offset_ms), key("max_offset_ms", &S::max_offset_ms),
                                   key("is_image_based", &S::is_image_based), key("has_images", &S::has_images),
                                   key("audio_stream", &S::audio_stream), key("duration_ms", &S::duration_ms),
                                   key("mime", &S::mime), key("section_count", &S::section_count));
}

constexpr auto json_keys(std::type_identity<SyncPictureObject>) {
    using support::key;
    using O = SyncPictureObject;
    return support::json_record<O>("SyncPictureObject", key("x", &O::x), key("y", &O::y), key("width", &O::width),
                                   key("height", &O::height), key("pixels", &O::pixels));
}

constexpr auto json_keys(std::type_identity<SyncPicture>) {
    using support::key;
    using P = SyncPicture;
    return support::json_record<P>("SyncPicture", key("start_ms", &P::start_ms), key("end_ms", &P::end_ms),
                                   key("frame_width", &P::frame_width), key("frame_height", &P::frame_height),
                                   key("palette", &P::palette), key("objects", &P::objects));
}

// get_sync_session(path, trackIndex, section?): the stretch is centred on
// one of seven points ("section" mod 7). Reads only.
dispatch::Answered<SyncSession> get_sync_session(dispatch::CommandContext& context, const GetSyncSessionArgs& args);

struct GetSyncImagesArgs {
    std::string path;
    std::int64_t track_index = 0;
    std::int64_t start_ms = 0;
    std::int64_t len_ms = 0;
};

// get_sync_images(path, trackIndex, startMs, lenMs): the track's pictures in
// the stretch.
dispatch::Answered<std::vector<SyncPicture>> get_sync_images(dispatch::CommandContext& context,
                                                             const GetSyncImagesArgs& args);

struct StartSyncPreviewArgs {
    std::string path;
    std::int64_t start_ms = 0;
    std::int64_t len_ms = 0;
    std::string token;
    std::shared_ptr<shell::Channel> channel;
};

// start_sync_preview(path, startMs, lenMs, token, channel): streams the
// stretch as fragmented MP4, one binary channel message per read of
// ffmpeg's output, and answers null once the stream has ended. It ends early
// when stop_sync_preview names its token, when another preview starts, when
// the file leaves the session or when the page can no longer take messages;
// ffmpeg is killed then. A stop that overtook its start makes the start
// answer null at once.
dispatch::Answered<void> start_sync_preview(dispatch::CommandContext& context, const StartSyncPreviewArgs& args);

struct StopSyncPreviewArgs {
    std::string token;
};

// stop_sync_preview(token): stops the preview with this token, or remembers
// the token for a start still on its way. Answers null.
dispatch::Answered<void> stop_sync_preview(dispatch::CommandContext& context, const StopSyncPreviewArgs& args);

}  // namespace qb::commands
