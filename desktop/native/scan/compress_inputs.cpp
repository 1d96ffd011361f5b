/*
 * Gathers what one file's encode needs from one of two sources. A path with a queued job is
 * answered from that job, and only a job without settings borrows the current effective ones. Any
 * other path is looked up in the session: its entry is copied under the lock, its tracks are
 * filtered, then language, destination and settings are added from the live state.
 */
#include "desktop/native/scan/compress_inputs.h"

#include "core/write/kept_tracks.h"
#include "desktop/native/scan/library_destination.h"
#include "desktop/native/state/compress_state.h"
#include "desktop/native/state/queued_job.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::scan {

namespace {

std::expected<encode::EncodeSettings, std::string> live_effective_settings(state::AppState& state,
                                                                           const std::string& path) {
    auto compress = state.compress.lock();
    return state::effective_encode_settings(*compress, path);
}

}  // namespace

std::expected<write::CompressInputs, std::string> compress_inputs_for_file(state::AppState& state,
                                                                           const std::string& path) {
    if (auto job = state::queued_job_for_path(state, path)) {
        // Must be read before the next line moves the job away.
        const bool remux = !job->settings;
        write::CompressInputs inputs = write::compress_inputs_from_request(std::move(*job));
        if (remux) {
            auto settings = live_effective_settings(state, path);
            if (!settings) return std::unexpected(settings.error());
            inputs.settings = std::move(*settings);
        }
        return inputs;
    }

    write::CompressInputs inputs;
    std::vector<media::TrackAnalysis> tracks;
    std::vector<session::ExternalSubtitle> attached;
    {
        // Everything needed is copied inside this block, so the session is unlocked again before
        // the settings, preset and compress state are locked below.
        auto files = state.files.lock();
        auto found = files->find(path);
        if (found == files->end()) return std::unexpected(std::string(state::unknown_file_text));
        inputs.probed_file = found->second.probed;
        tracks = found->second.tracks;
        inputs.rename_proposal = found->second.rename;
        attached = found->second.external_subtitles;
    }
    auto kept = write::filter_kept_tracks(tracks, attached);
    inputs.tracks = std::move(kept.tracks);
    inputs.external_subtitles = std::move(kept.external_subtitles);
    // The lock is a temporary that ends with this statement, so the settings are free again when
    // library_destination locks them.
    inputs.preferred_language = state.settings.lock()->preferred_language;
    auto destination = library_destination(state, inputs.rename_proposal);
    inputs.destination_folder = std::move(destination.folder);
    inputs.into_library = destination.in_library;
    auto settings = live_effective_settings(state, path);
    if (!settings) return std::unexpected(settings.error());
    inputs.settings = std::move(*settings);
    return inputs;
}

}  // namespace qb::scan
