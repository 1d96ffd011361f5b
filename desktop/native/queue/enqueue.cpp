#include "desktop/native/queue/enqueue.h"

#include <optional>

#include "core/encode/encode_options.h"
#include "core/encode/encoder_capabilities.h"
#include "core/encode/hdr_plan.h"
#include "core/encode/subtitle_plan.h"
#include "core/encode/video_encoder_options.h"
#include "core/session/track_choices.h"
#include "core/support/text_fill.h"
#include "core/tools/tool_lookup.h"
#include "core/write/compress_inputs.h"
#include "desktop/native/scan/library_destination.h"
#include "desktop/native/state/files_being_written.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::queue {

namespace {

// A stream copy runs no encoder: it needs neither the encoder probe nor
// the HDR checks, which only an encode asks for.
bool runs_an_encoder(const encode::EncodeSettings& settings) {
    return encode::video_encoder_of(settings.encoder) != encode::VideoEncoder::Copy;
}

// Runs, with no lock held, the encoder probes freeze's checks may need
// (seconds on their first use, cached after), so that freeze finds them
// ready while it holds the queue.
void probe_ahead(state::AppState& state, const std::string& path) {
    std::optional<encode::EncodeSettings> settings;
    {
        auto compress = state.compress.lock();
        if (!state::is_encode_enabled(*compress, path)) return;
        auto effective = state::effective_encode_settings(*compress, path);
        if (!effective || !runs_an_encoder(*effective)) return;
        settings = std::move(*effective);
    }
    std::vector<media::VideoTrack> video_tracks;
    {
        auto files = state.files.lock();
        const session::SessionFile* file = session::find_session_file(*files, path);
        if (file == nullptr) return;
        video_tracks = file->probed.video_tracks;
    }
    (void)encode::encoder_capabilities();
    (void)encode::dolby_vision_blocker(video_tracks, encode::video_encoder_of(settings->encoder), tools::tool_paths());
}

// The job of one path, or the refusal. Called with the queue held (`queue`),
// so the job is frozen from what the track commands leave and added before
// any of them can change the file again.
std::expected<write::WriteRequest, std::string> freeze(state::AppState& state, state::QueueLock& queue,
                                                       const std::string& path, bool apply_edits) {
    if (queue->jobs.contains(path)) return std::unexpected(std::string(already_queued_text));
    // Another writer (the apply command) works on it right now.
    if (state::is_being_written(path)) return std::unexpected(std::string(state::being_written_text));

    write::WriteRequest job;
    {
        auto files = state.files.lock();
        const session::SessionFile* file = session::find_session_file(*files, path);
        if (file == nullptr || file->scan_error) return std::unexpected(std::string(state::unknown_file_text));
        if (file->still_scanning) return std::unexpected(std::string(state::still_scanning_text));
        job = write::request_from_session_file(*file);
    }
    {
        auto compress = state.compress.lock();
        if (state::is_encode_enabled(*compress, path)) {
            auto settings = state::effective_encode_settings(*compress, path);
            if (!settings) return std::unexpected(settings.error());
            job.settings = std::move(*settings);
        }
        job.preset_name = state::encode_preset_name(compress->active_preset_id);
    }
    if (job.settings) {
        if (runs_an_encoder(*job.settings)) {
            // Probed ahead with no lock held (probe_ahead): found cached here.
            const auto capabilities = encode::encoder_capabilities();
            if (const auto found = capabilities.find(job.settings->encoder);
                found != capabilities.end() && !found->second) {
                return std::unexpected(encoder_unavailable_text(job.settings->encoder));
            }
            if (auto blocked = encode::dolby_vision_blocker(job.probed_file.video_tracks,
                                                            encode::video_encoder_of(job.settings->encoder),
                                                            tools::tool_paths())) {
                return std::unexpected(*blocked);
            }
        }
        // A burn-in the encode would refuse is refused now, not when the
        // run reaches the file.
        job.apply_edits = apply_edits;
        const auto written = write::tracks_of_request(job);
        if (auto refused = encode::burn_in_refusal(written.tracks, *job.settings)) return std::unexpected(*refused);
    }
    {
        auto settings = state.settings.lock();
        auto preset = state.active_preset.lock();
        if (apply_edits) {
            const auto destination = scan::library_layout_destination(*settings, *preset, job.rename_proposal);
            job.destination_folder = destination.folder;
            job.into_library = destination.in_library;
        } else {
            job.destination_folder = settings->output_folder;
            job.into_library = false;
        }
        job.preferred_language = settings->preferred_language;
    }
    job.apply_edits = apply_edits;
    return job;
}

}  // namespace

std::string encoder_unavailable_text(std::string_view encoder) {
    return support::fill_values(
        "set to {}, which this computer can't run \xE2\x80\x94 choose another encoder in Compress \xE2\x86\x92 Video",
        encode::encoder_display_name(encoder));
}

std::vector<EnqueueEntry> enqueue_files(state::AppState& state, const std::vector<std::string>& paths,
                                        bool apply_edits) {
    std::vector<EnqueueEntry> results;
    for (const auto& path : paths) {
        probe_ahead(state, path);
        std::expected<write::WriteRequest, std::string> job;
        {
            // One hold of the queue from the check to the new job: exactly one
            // job is kept, and it carries every change made before it.
            auto queue = state.queue.lock();
            job = freeze(state, queue, path, apply_edits);
            if (job) queue->jobs.emplace(path, std::move(*job));
        }
        results.push_back({.path = path,
                           .ok = job.has_value(),
                           .error = job ? std::nullopt : std::optional<std::string>(job.error())});
    }
    return results;
}

}  // namespace qb::queue
