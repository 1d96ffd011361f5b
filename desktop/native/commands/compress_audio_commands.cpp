/*
 * Lists a file's audio tracks together with what an encode would do to each, and stores or clears
 * the user's choice for a single track. Reading goes through audio_tracks, which prefers the
 * queued job for the path and falls back to the scanned file and the live compress settings.
 * Writing checks the choice, then whether the file may be changed, and only then edits the
 * per-file overrides in the shared compress state. Those overrides are JSON keyed by path, and are
 * kept free of empty leftovers. The files and compress locks are taken one after the other here,
 * not held together.
 */
#include "desktop/native/commands/compress_audio_commands.h"

#include "core/encode/compress_summary.h"
#include "core/encode/encode_settings_reader.h"
#include "core/encode/encode_settings_writer.h"
#include "core/support/json_reader.h"
#include "core/support/json_writer.h"
#include "core/write/compress_inputs.h"
#include "core/write/kept_tracks.h"
#include "desktop/native/state/compress_state.h"
#include "desktop/native/state/queued_job.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::commands {

namespace {

// The two flags sit side by side and the compiler won't notice them swapped: encode_enabled comes
// first, queued second.
AudioTrackList view(bool encode_enabled, bool queued, std::vector<encode::AudioTrackRow> rows) {
    return {.encode_enabled = encode_enabled, .queued = queued, .tracks = std::move(rows)};
}

// Shows the file as its job holds it, so the tracks and probe data come from the request and not
// from the session. A job without settings is one that doesn't encode; the live settings then
// stand in so that the rows can still be worked out, while encode_enabled is reported as false.
std::expected<AudioTrackList, std::string> queued_view(state::AppState& state, const std::string& path,
                                                       const write::WriteRequest& job) {
    encode::EncodeSettings settings;
    if (job.settings) {
        settings = *job.settings;
    } else {
        // The lock ends with this block, as the settings are moved out and nothing after it reads
        // the compress state.
        auto compress = state.compress.lock();
        auto live = state::effective_encode_settings(*compress, path);
        if (!live) return std::unexpected(std::move(live.error()));
        settings = std::move(*live);
    }
    // Kept in a variable because its tracks are needed twice: to settle the container and to build
    // the rows.
    auto from_job = write::tracks_of_request(job);
    // The container is settled against the job's tracks and external subtitles before the rows are
    // built, because the rows must follow the settled settings, which can differ from the ones
    // asked for.
    auto settled = encode::resolve_output_container(settings, from_job.tracks,
                                                    write::encode_external_subtitles(from_job.external_subtitles));
    // The false stands where audio_tracks passes still_scanning: a queued job's tracks are taken
    // as complete.
    return view(job.settings.has_value(), true,
                encode::audio_track_rows(job.probed_file.audio_tracks, from_job.tracks, false, settled.settings));
}

// The queue is asked first, since a queued file runs with what its job holds, whatever the session
// says now. A path with no job must be in the session's files, or the answer is the unknown-file
// error.
std::expected<AudioTrackList, std::string> audio_tracks(state::AppState& state, const std::string& path) {
    if (auto job = state::queued_job_for_path(state, path)) return queued_view(state, path, *job);

    // The session file is copied out so that the files lock can be released before the compress
    // lock is taken. The rest works on that copy, unaffected by later changes to the session.
    session::SessionFile file;
    {
        auto files = state.files.lock();
        auto found = files->find(path);
        if (found == files->end()) return std::unexpected(std::string(state::unknown_file_text));
        file = found->second;
    }
    // Held until the return, so the settings and the encode switch read below belong to the same
    // moment.
    auto compress = state.compress.lock();
    // Only the kept tracks count towards the container. The rows further down are given the full
    // track list instead, so a track the user dropped is still passed on to them.
    auto kept = write::filter_kept_tracks(file.tracks, file.external_subtitles);
    auto settings = state::effective_encode_settings(*compress, path);
    if (!settings) return std::unexpected(std::move(settings.error()));
    auto settled = encode::resolve_output_container(*settings, kept.tracks,
                                                    write::encode_external_subtitles(kept.external_subtitles));
    // Passes still_scanning on, as the track list of a file whose scan hasn't finished may be
    // incomplete.
    return view(state::is_encode_enabled(*compress, path), false,
                encode::audio_track_rows(file.probed.audio_tracks, file.tracks, file.still_scanning, settled.settings));
}

}  // namespace

dispatch::Answered<AudioTrackList> get_compress_audio_tracks(dispatch::CommandContext& context,
                                                             const dispatch::PathArgs& args) {
    return audio_tracks(context.state, args.path);
}

// A given choice replaces the one stored for the track; no choice clears it. For track 2 of a file
// without overrides, a choice leaves an object holding just the audio key, with "2" mapped to the
// choice. Clearing it again empties the inner object, which removes the audio key, which empties
// the file's object, which removes the file's entry. An error returns before any override is
// touched.
dispatch::Answered<void> set_compress_audio_override(dispatch::CommandContext& context,
                                                     const SetCompressAudioOverrideArgs& args) {
    const std::string& path = args.path;
    const std::int64_t track_index = args.track_index;
    // Stays empty when the page gave no choice, which is the signal further down to erase.
    std::optional<nlohmann::json> choice;
    if (auto given = args.choice) {
        auto read = encode::read_audio_choice(std::move(*given));
        if (!read) return std::unexpected(dispatch::invalid_args_text(context.command, "choice", read.error().text()));
        // What gets stored is the parsed choice written out again, not the page's own JSON, so the
        // overrides hold only the form the writer produces.
        choice = encode::audio_choice_to_value(*read);
    }
    // Used only for its refusal; the file itself isn't read here.
    auto file = state::changeable_file(context.state, path, state::compress_file_refusals);
    if (!file) return std::unexpected(std::move(file.error()));

    // Held to the end, so that reading the overrides, changing them and tidying up happen as one
    // step for other users of the compress state.
    auto compress = context.state.compress.lock();
    // Indexing creates an entry when the path has none, even if this call only clears a choice.
    // The check at the end removes it again if it stayed empty.
    auto& override_object = compress->overrides[path];
    // A new entry starts as JSON null, and a lookup by key needs an object.
    if (!override_object.is_object()) override_object = nlohmann::json::object();
    // Works on a copy of the stored choices, so those of other tracks survive. A missing or
    // non-object value counts as no choices.
    nlohmann::json choices = nlohmann::json::object();
    if (auto found = override_object.find(state::audio_track_overrides_key);
        found != override_object.end() && found->is_object()) {
        choices = *found;
    }
    // JSON object keys are strings, so index 2 is stored under "2".
    const std::string key = std::to_string(track_index);
    // Erasing a key that isn't there does nothing, so clearing twice is harmless.
    if (choice) choices[key] = std::move(*choice);
    else choices.erase(key);
    // An empty choices object is not stored: it would keep the file's entry from being empty and
    // so from being removed below.
    if (choices.empty()) state::take_audio_overrides_key(override_object);
    else override_object[state::audio_track_overrides_key] = std::move(choices);
    // The entry goes only when no other setting of the file is left in it. override_object refers
    // into the overrides, so it must not be used after this removal.
    if (override_object.empty()) state::remove_file_override(compress->overrides, path);
    return {};
}

}  // namespace qb::commands
