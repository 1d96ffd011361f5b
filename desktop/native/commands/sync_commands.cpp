/*
 * Serves a preview in which a subtitle track is lined up with its video: one command describes a
 * stretch of the file and its cues, one delivers the subtitle pictures for a given stretch, and
 * two start and stop a stream of the video. The page passes the stretch from the first answer back
 * as start and length. The session table is locked only to look things up, so the slow tool work
 * runs with it free. Starting and stopping share one preview slot, where a token tells runs apart
 * and a stop flag ends the current one, so a new start displaces the run before it.
 */
#include "desktop/native/commands/sync_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/encode/hdr_plan.h"
#include "core/metadata/poster_fetch.h"
#include "core/session/track_choices.h"
#include "core/subtitles/sync_preview_images.h"
#include "core/subtitles/sync_preview_stream.h"
#include "core/subtitles/sync_window.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/commands/track_edit_commands.h"
#include "desktop/native/state/sync_sources.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::commands {

namespace {

using nlohmann::json;

constexpr std::string_view not_read_yet_text =
    "This track hasn't been read yet. Use \"Scan this track\" first, so there are lines to line up.";
constexpr std::string_view preview_tools_missing_text =
    "ffmpeg not found — the preview needs it. Ensure QuillBarrow's bundled copy is present.";
constexpr std::string_view no_pictures_text = "this track's pictures can't be previewed";

std::string base64_of(const std::vector<std::uint8_t>& bytes) {
    return metadata::to_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Palette and pixels are raw bytes, which JSON can't carry as they are, so both go out as base64
// text; positions and sizes are passed on unchanged.
SyncPicture image_view(const subtitles::SyncImage& image) {
    SyncPicture picture{.start_ms = image.start_ms,
                        .end_ms = image.end_ms,
                        .frame_width = image.frame_width,
                        .frame_height = image.frame_height,
                        .palette = base64_of(image.palette)};
    for (const auto& object : image.objects) {
        picture.objects.push_back({.x = object.x,
                                   .y = object.y,
                                   .width = object.width,
                                   .height = object.height,
                                   .pixels = base64_of(object.pixels)});
    }
    return picture;
}

}  // namespace

dispatch::Answered<SyncSession> get_sync_session(dispatch::CommandContext& context, const GetSyncSessionArgs& args) {
    const std::string& path = args.path;
    const std::int64_t track_index = args.track_index;
    // No section given means the first one.
    const std::uint64_t section = args.section.value_or(0);

    // Held until the answer is built, because file and track point into the table.
    auto files = context.state.files.lock();
    const session::SessionFile* file = session::find_session_file(*files, path);
    if (file == nullptr) return std::unexpected(std::string(state::unknown_file_text));
    if (file->still_scanning) return std::unexpected(std::string(state::still_scanning_text));
    const media::SubtitleTrack* track = media::find_subtitle_track(file->probed, track_index);
    if (track == nullptr) return std::unexpected(std::string(state::no_subtitle_track_text));
    // Without this check an unread track would look like one with no lines.
    if (!track->scanned) return std::unexpected(std::string(not_read_yet_text));
    const tools::ToolPaths tools = tools::tool_paths();
    if (!tools.ffmpeg || !tools.ffprobe) return std::unexpected(std::string(preview_tools_missing_text));

    // The section wraps round, so the page can keep counting up: if there were three fractions,
    // section 4 would use the second one (4 % 3 = 1).
    const double fraction = subtitles::sync_section_fractions[section % subtitles::sync_section_fractions.size()];
    const subtitles::SyncWindow window = subtitles::sync_window(track->cues, file->probed.duration_ms, fraction);
    const std::size_t lines = subtitles::cues_in_window(track->cues, window);

    // Chosen by the same call as in start_sync_preview, since the mime type announced here must
    // match whether the stream carries sound.
    const std::optional<std::int64_t> audio = state::choose_preview_audio(*file);
    return SyncSession{
        .cues = track->cues,
        .window = {.start_ms = window.start_ms, .len_ms = window.len_ms, .lines = lines},
        .offset_ms = track->sync_offset_ms,
        .max_offset_ms = max_subtitle_offset_ms,
        .is_image_based = track->is_image_based,
        .has_images = state::subtitle_picture_source(*file, *track).has_value(),
        .audio_stream = audio,
        .duration_ms = file->probed.duration_ms,
        .mime = std::string(audio ? subtitles::sync_preview_mime_with_sound : subtitles::sync_preview_mime_silent),
        .section_count = subtitles::sync_section_fractions.size(),
    };
}

dispatch::Answered<std::vector<SyncPicture>> get_sync_images(dispatch::CommandContext& context,
                                                             const GetSyncImagesArgs& args) {
    const std::string& path = args.path;
    const std::int64_t track_index = args.track_index;
    const std::int64_t start_ms = args.start_ms;
    const std::int64_t len_ms = args.len_ms;

    // Filled under the lock and used after it, so that reading the pictures doesn't hold up other
    // commands that need the table.
    subtitles::SubtitlePictureSource source;
    {
        auto files = context.state.files.lock();
        const session::SessionFile* file = session::find_session_file(*files, path);
        if (file == nullptr) return std::unexpected(std::string(state::unknown_file_text));
        const media::SubtitleTrack* track = media::find_subtitle_track(file->probed, track_index);
        if (track == nullptr) return std::unexpected(std::string(state::no_subtitle_track_text));
        auto found = state::subtitle_picture_source(*file, *track);
        if (!found) return std::unexpected(std::string(no_pictures_text));
        source = std::move(*found);
    }
    auto images = subtitles::read_sync_preview_images(source, tools::tool_paths(), start_ms, len_ms);
    if (!images) return std::unexpected(std::move(images.error()));
    std::vector<SyncPicture> answer;
    for (const auto& image : *images) answer.push_back(image_view(image));
    return answer;
}

dispatch::Answered<void> start_sync_preview(dispatch::CommandContext& context, const StartSyncPreviewArgs& args) {
    const std::string& path = args.path;
    const std::int64_t start_ms = args.start_ms;
    const std::int64_t len_ms = args.len_ms;
    const std::string& token = args.token;
    const std::shared_ptr<shell::Channel> channel = args.channel;

    std::optional<std::int64_t> audio;
    std::vector<std::string> tonemap;
    {
        auto files = context.state.files.lock();
        const session::SessionFile* file = session::find_session_file(*files, path);
        if (file == nullptr) return std::unexpected(std::string(state::unknown_file_text));
        audio = state::choose_preview_audio(*file);
        const auto& videos = file->probed.video_tracks;
        // A file with no video track passes null; otherwise the first video track decides the
        // filters.
        tonemap = encode::tonemap_filters_for(videos.empty() ? nullptr : &videos.front());
    }
    const tools::ToolPaths tools = tools::tool_paths();
    if (!tools.ffmpeg) return std::unexpected(std::string("ffmpeg not found"));

    // A fresh flag for this run: the previous run's flag is about to be raised and can't be
    // reused.
    const support::Cancel stop = support::Cancel::flag();
    {
        auto slot = context.state.sync_preview.lock();
        // Comes before the token check, so the previous run ends even when this start turns out to
        // be cancelled already.
        slot->stop.request();
        // The stop for this token came before its start. It is used up here and the command
        // succeeds without streaming anything.
        if (slot->stopped_token && *slot->stopped_token == token) {
            slot->stopped_token.reset();
            return {};
        }
        // Token and flag change together under the lock, so a stop that matches the token raises
        // this run's flag.
        slot->token = token;
        slot->stop = stop;
    }

    state::AppState& app = context.state;
    // The file leaving the session ends its preview too.
    const auto stop_requested = support::Cancel::when([&] {
        // The flag is tested first, which spares locking the table once a stop was requested. The
        // table must be free while streaming, as this check locks it.
        if (stop.requested()) return true;
        auto files = app.files.lock();
        return session::find_session_file(*files, path) == nullptr;
    });
    // Answers false when there is no channel or the send fails.
    const auto sink = [&](std::span<const std::uint8_t> piece) { return channel && channel->send_bytes(piece); };
    auto streamed = subtitles::stream_sync_preview(
        *tools.ffmpeg, subtitles::sync_preview_args(path, start_ms, len_ms, audio, tonemap), stop_requested, sink);
    if (!streamed) return std::unexpected(std::move(streamed.error()));
    return {};
}

dispatch::Answered<void> stop_sync_preview(dispatch::CommandContext& context, const StopSyncPreviewArgs& args) {
    const std::string& token = args.token;
    auto slot = context.state.sync_preview.lock();
    // A token that isn't the current one leaves the running preview alone and is remembered for a
    // start still on its way. With "a" running, a stop for "b" is stored; when "b" then starts, it
    // ends "a" and returns at once. Only the latest such token is kept.
    if (token == slot->token) {
        slot->stop.request();
    } else {
        slot->stopped_token = token;
    }
    return {};
}

}  // namespace qb::commands
