/*
 * Answers what the page asks about one file in the Compress stage: the encode command, the file's
 * short description, its summary rows and a preview frame. Each public command passes its path to
 * a function in the unnamed namespace. There the frozen settings of a queued encode win over the
 * live ones, which are worked out under the compress lock. Session data is copied or filtered
 * under the files lock, and that lock is released before the compress lock is taken.
 */
#include "desktop/native/commands/compress_view_commands.h"

#include <filesystem>
#include <system_error>

#include "core/encode/auto_crop.h"
#include "core/encode/command_preview.h"
#include "core/encode/compress_summary.h"
#include "core/encode/encode_options.h"
#include "core/encode/encode_run_helpers.h"
#include "core/encode/hdr_plan.h"
#include "core/encode/preview_frame.h"
#include "core/media/codec_names.h"
#include "core/metadata/poster_fetch.h"
#include "core/session/track_choices.h"
#include "core/write/compress_job.h"
#include "core/write/file_write.h"
#include "core/write/kept_tracks.h"
#include "desktop/native/scan/compress_inputs.h"
#include "desktop/native/state/compress_state.h"
#include "desktop/native/state/measured_crop.h"
#include "desktop/native/state/queued_job.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::commands {

namespace {

// A file whose tracks are still being read has none kept yet: its command
// and summary would show it without audio. They wait for the scan instead.
std::optional<std::string> still_reading_tracks(state::AppState& state, const std::string& path) {
    auto files = state.files.lock();
    const session::SessionFile* file = session::find_session_file(*files, path);
    // An unknown path also counts as not scanning; the callers report it when they look the file
    // up themselves.
    if (file != nullptr && file->still_scanning) return std::string(state::still_scanning_text);
    return std::nullopt;
}

std::expected<CompressCommandView, std::string> command_preview(state::AppState& state, const std::string& path) {
    // A file with frozen job settings skips the check, so its command can be shown even while a
    // scan runs.
    if (!state::queued_job_settings(state, path)) {
        if (auto scanning = still_reading_tracks(state, path)) return std::unexpected(std::move(*scanning));
    }
    auto inputs = scan::compress_inputs_for_file(state, path);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    const auto tools = tools::tool_paths();
    // May take a while if the picture has to be measured; this function holds no lock at that
    // point.
    const std::optional<std::string> crop = state::auto_crop_for(state, path, *inputs, tools);
    // The very plan the queue's encode runs for this file.
    auto planned = write::plan_encode(*inputs, crop, tools);
    if (!planned) return std::unexpected(std::move(planned.error()));
    // The passes never run here: whatever they would leave behind goes.
    encode::remove_cleanup_paths(planned->job);

    std::vector<std::string> warnings;
    // The plan's own note, if there is one, comes ahead of the job's warnings.
    if (planned->note) warnings.push_back(*planned->note);
    warnings.insert(warnings.end(), planned->job.warnings.begin(), planned->job.warnings.end());
    // Size and key are taken from the planned settings, not from those in the inputs, so they
    // describe the command shown beside them.
    return CompressCommandView{
        .command = encode::command_text(planned->job.passes),
        .warnings = std::move(warnings),
        .estimated_size =
            encode::estimated_size_text(planned->settings, inputs->tracks, inputs->probed_file.duration_ms),
        .settings_key = write::settings_key(planned->settings),
    };
}

// "H.265 · HDR10": the first video track's codec and what its colours need.
std::optional<std::string> video_codec_text(const media::ProbedFile& probed) {
    if (probed.video_tracks.empty()) return std::nullopt;
    const auto& video = probed.video_tracks.front();
    // Dolby Vision goes first: a track that has it gets that label whatever its colour transfer
    // says.
    const std::string label =
        video.dovi ? encode::dolby_vision_label(*video.dovi) : encode::hdr_kind(video.color_transfer);
    const std::string codec = media::codec_display_name(video.codec);
    // Without a label the separator is left out too, giving plain "H.265".
    if (label.empty()) return codec;
    return codec + " \u00b7 " + label;
}

// A track to be removed counts only if the file's own choice removes it; its errors and warnings
// are ignored. So a Remove row with an error but no override gives false, while a kept row with a
// single warning gives true.
bool needs_a_look(const std::vector<encode::AudioTrackRow>& rows) {
    return std::ranges::any_of(rows, [](const encode::AudioTrackRow& row) {
        if (row.status == encode::AudioTrackStatus::Remove) return row.has_override;
        return row.error.has_value() || !row.warnings.empty();
    });
}

std::expected<CompressFileMeta, std::string> file_meta(state::AppState& state, const std::string& path) {
    // A queued file: encoded with its frozen settings, or a remux without any.
    std::optional<std::optional<encode::EncodeSettings>> queued;
    // The outer optional says whether there is a job, the inner one whether that job encodes. A
    // remux job assigns an empty inner value, which still marks the file as queued.
    if (auto job = state::queued_job_for_path(state, path)) queued = std::move(job->settings);

    // The session entry is copied out, so no edit waits for the compress lock.
    std::optional<session::SessionFile> copied;
    {
        auto files = state.files.lock();
        auto found = files->find(path);
        if (found == files->end()) return std::unexpected(std::string(state::unknown_file_text));
        copied = found->second;
    }
    const session::SessionFile& file = *copied;

    bool encode_enabled = true;
    bool has_override = false;
    std::optional<encode::EncodeSettings> settings;
    {
        auto compress = state.compress.lock();
        has_override = state::has_file_override(*compress, path);
        // For a queued file the job decides and the encode switch is not asked: a remux shows as
        // not encoded, even if the switch is on.
        if (queued) {
            encode_enabled = queued->has_value();
            settings = *queued;
        } else {
            encode_enabled = state::is_encode_enabled(*compress, path);
            if (encode_enabled) {
                // Settings that cannot be read are no failure here: `settings` stays empty, the
                // audio warning stays off and the rest of the description is still returned.
                if (auto effective = state::effective_encode_settings(*compress, path))
                    settings = std::move(*effective);
            }
        }
    }

    bool audio_warning = false;
    // Also empty for a file that is not encoded, whose audio choices then raise no warning.
    if (settings) {
        auto kept = write::filter_kept_tracks(file.tracks, file.external_subtitles);
        // The container is settled first, because the audio rows are to be judged by the settings
        // after that step, not by the ones asked for.
        auto resolved = encode::resolve_output_container(*settings, kept.tracks,
                                                         write::encode_external_subtitles(kept.external_subtitles));
        // Built from all the file's tracks and not from `kept`, since needs_a_look has to see the
        // removed ones as well.
        audio_warning = needs_a_look(
            encode::audio_track_rows(file.probed.audio_tracks, file.tracks, file.still_scanning, resolved.settings));
    }
    return CompressFileMeta{
        .video_codec = video_codec_text(file.probed),
        .container = file.probed.container,
        .encode_enabled = encode_enabled,
        .has_override = has_override,
        .audio_warning = audio_warning,
    };
}

std::expected<std::vector<encode::CompressSummaryRow>, std::string> summary(state::AppState& state,
                                                                            const std::string& path) {
    // What the summary takes out of a job, so that the rows can be built once the queue lock is
    // released.
    struct Frozen {
        encode::EncodeSettings settings;
        std::string preset_name;
        std::vector<media::TrackAnalysis> tracks;
    };
    std::optional<Frozen> frozen;
    {
        auto queue = state.queue.lock();
        auto found = queue->jobs.find(path);
        // A remux job has no settings to summarise; such a file goes on to the live settings
        // below.
        if (found != queue->jobs.end() && found->second.settings) {
            const write::WriteRequest& job = found->second;
            // The tracks come from the job, not the session, so track edits made since do not show
            // in a queued file's summary.
            auto from_job = write::tracks_of_request(job);
            auto settled = encode::resolve_output_container(
                *job.settings, from_job.tracks, write::encode_external_subtitles(from_job.external_subtitles));
            // The tracks are moved only now, after settling the container has read them; the
            // preset name is copied, as the job stays in the queue.
            frozen = Frozen{std::move(settled.settings), job.preset_name, std::move(from_job.tracks)};
        }
    }
    if (frozen) return encode::compress_summary_rows(frozen->settings, frozen->preset_name, frozen->tracks);
    if (auto scanning = still_reading_tracks(state, path)) return std::unexpected(std::move(*scanning));

    write::KeptTracks kept;
    {
        auto files = state.files.lock();
        auto found = files->find(path);
        if (found == files->end()) return std::unexpected(std::string(state::unknown_file_text));
        // Filtered under the lock straight from the entry, which spares a copy of it; the lock
        // ends before the compress lock is taken.
        kept = write::filter_kept_tracks(found->second.tracks, found->second.external_subtitles);
    }
    auto compress = state.compress.lock();
    auto settings = state::effective_encode_settings(*compress, path);
    if (!settings) return std::unexpected(std::move(settings.error()));
    auto settled = encode::resolve_output_container(*settings, kept.tracks,
                                                    write::encode_external_subtitles(kept.external_subtitles));
    // Read under the same lock as the settings, so the name belongs to the preset active when they
    // were worked out.
    const std::string name = state::encode_preset_name(compress->active_preset_id);
    return encode::compress_summary_rows(settled.settings, name, kept.tracks);
}

std::expected<std::string, std::string> preview_frame(state::AppState& state, const std::string& path,
                                                      std::uint64_t position) {
    media::ProbedFile probed;
    {
        auto files = state.files.lock();
        auto found = files->find(path);
        if (found == files->end()) return std::unexpected(std::string(state::unknown_file_text));
        // The probe comes from the session even for a queued file, so a path without a session
        // entry is refused whether or not it has a job.
        probed = found->second.probed;
    }
    auto frozen = state::queued_job_settings(state, path);
    const auto tools = tools::tool_paths();
    encode::EncodeSettings settings;
    if (frozen) {
        settings = std::move(*frozen);
    } else {
        auto compress = state.compress.lock();
        auto effective = state::effective_encode_settings(*compress, path);
        if (!effective) return std::unexpected(std::move(effective.error()));
        settings = std::move(*effective);
    }
    // Must come before the settings are moved from below: the crop mode and the encoder are both
    // read from them.
    const std::optional<std::string> crop = state::auto_crop_for(state, path, settings, probed, tools);
    std::optional<encode::EncodeSettings> shaping;
    // Left empty when the video is copied, since a copied stream keeps its picture and no encode
    // settings shape the frame.
    if (encode::video_encoder_of(settings.encoder) != encode::VideoEncoder::Copy) shaping = std::move(settings);
    std::optional<media::VideoTrack> video;
    // Stays empty for a file without video tracks, which keeps front() from being called on an
    // empty list.
    if (!probed.video_tracks.empty()) video = probed.video_tracks.front();
    // `position` is an index, not a time; the seek time is derived from it and the file's
    // duration.
    auto jpeg = encode::encode_preview_frame(tools, probed.path, encode::preview_seek_ms(probed.duration_ms, position),
                                             shaping, crop, video);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    // A data URL, so the page can use the answer directly as an image source.
    return "data:image/jpeg;base64," + metadata::to_base64(*jpeg);
}

}  // namespace

dispatch::Answered<std::string> get_compress_preview_frame(dispatch::CommandContext& context,
                                                           const GetCompressPreviewFrameArgs& args) {
    return preview_frame(context.state, args.path, args.position_index);
}

// Also answers while the file's tracks are still being read, unlike the command and the summary,
// which refuse until the scan is done.
dispatch::Answered<CompressFileMeta> get_compress_file_meta(dispatch::CommandContext& context,
                                                            const dispatch::PathArgs& args) {
    return file_meta(context.state, args.path);
}

dispatch::Answered<std::vector<encode::CompressSummaryRow>> get_compress_summary(dispatch::CommandContext& context,
                                                                                 const dispatch::PathArgs& args) {
    return summary(context.state, args.path);
}

dispatch::Answered<CompressCommandView> get_compress_command(dispatch::CommandContext& context,
                                                             const dispatch::PathArgs& args) {
    return command_preview(context.state, args.path);
}

}  // namespace qb::commands
