/*
 * Gathers what the encode of one file needs and measures its automatic crop.
 * compress_inputs_for_file starts from the queued job if there is one, else it copies the session
 * entry, filters the tracks and adds language, destination and effective settings, taking one lock
 * at a time. auto_crop_for shares a single measurement among callers: the first registers a ticket
 * and a shared future in the compress state, later ones wait on that future, and a finding worth
 * keeping moves to the cache.
 */
#include "desktop/native/commands/compress_inputs.h"

#include <future>

#include "core/encode/auto_crop.h"
#include "core/encode/encode_settings_writer.h"
#include "core/write/kept_tracks.h"
#include "desktop/native/scan/library_destination.h"
#include "desktop/native/state/compress_state.h"
#include "desktop/native/state/queued_job.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::commands {

namespace {

// Takes the compress lock itself, so call it without holding that lock. Batch settings and
// override are read under the same lock and fit together.
std::expected<encode::EncodeSettings, std::string> live_effective_settings(state::AppState& state,
                                                                           const std::string& path) {
    auto compress = state.compress.lock();
    return state::effective_encode_settings(*compress, path);
}

}  // namespace

std::expected<write::CompressInputs, std::string> compress_inputs_for_file(state::AppState& state,
                                                                           const std::string& path) {
    if (auto job = state::queued_job_for_path(state, path)) {
        // Has to be read before the job is moved from on the next line.
        const bool remux = !job->settings;
        write::CompressInputs inputs = write::compress_inputs_from_job(std::move(*job));
        // A remux job has no encode settings of its own, so the live ones fill that gap; the other
        // inputs still come from the job.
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
        // Everything needed is copied here, so the files lock is gone before the filtering and
        // before the settings and destination are asked for.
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
    inputs.preferred_language = state.settings.lock()->preferred_language;
    // Depends on the rename proposal copied from the session entry above.
    auto destination = scan::library_destination(state, inputs.rename_proposal);
    inputs.destination_folder = std::move(destination.folder);
    inputs.into_library = destination.in_library;
    auto settings = live_effective_settings(state, path);
    if (!settings) return std::unexpected(settings.error());
    inputs.settings = std::move(*settings);
    return inputs;
}

std::optional<std::string> auto_crop_for(state::AppState& state, const std::string& path,
                                         const encode::EncodeSettings& settings, const media::ProbedFile& probed,
                                         const tools::ToolPaths& tools) {
    // Decided before the state is touched: with crop mode "auto" and encoder "copy", even a cached
    // crop is not returned.
    if (settings.crop_mode != "auto" || settings.encoder == "copy") return std::nullopt;
    std::promise<std::optional<std::string>> promise;
    std::uint64_t ticket = 0;
    std::optional<std::shared_future<std::optional<std::string>>> under_way;
    {
        auto compress = state.compress.lock();
        // The cached value is itself optional: a stored "no crop" is a full answer and starts no
        // new measurement.
        if (auto cached = compress->crop_cache.find(path); cached != compress->crop_cache.end()) return cached->second;
        // Cache lookup, search for a running measurement and registration share one lock, so two
        // callers cannot both become the one that measures.
        if (auto running = compress->crop_measuring.find(path); running != compress->crop_measuring.end()) {
            under_way = running->second.answer;
        } else {
            // The ticket tells this measurement from a later one of the same path. Say this one
            // has ticket 7 and its entry is removed while ffmpeg runs; another caller then
            // registers ticket 8. The comparison below finds 8, so the outdated finding is not
            // cached and the newer entry stays.
            ticket = ++compress->next_crop_ticket;
            compress->crop_measuring.insert_or_assign(
                path, state::CropMeasuring{.ticket = ticket, .answer = promise.get_future().share()});
        }
    }
    // Another caller is measuring this file: its answer, waited for unlocked.
    if (under_way) return under_way->get();

    // ffmpeg runs without any lock held: the other stages go on meanwhile.
    encode::AutoCropFinding finding;
    try {
        finding = encode::measure_auto_crop(tools, probed);
    } catch (const std::exception&) {
        // An exception leaving here would strand the entry in `crop_measuring` and break the
        // promise, failing callers that wait on it. It counts as "no crop" instead, and with keep
        // false it is not cached, so a later call measures again.
        finding = {.crop = std::nullopt, .keep = false};
    }
    {
        auto compress = state.compress.lock();
        auto running = compress->crop_measuring.find(path);
        if (running != compress->crop_measuring.end() && running->second.ticket == ticket) {
            compress->crop_measuring.erase(running);
            // Cached under the same lock that drops the running entry, so no caller can find
            // neither of them and measure a second time.
            if (finding.keep) compress->crop_cache.insert_or_assign(path, finding.crop);
        }
    }
    // Done even when the ticket no longer matches: waiting callers hold the shared future
    // themselves and would otherwise never wake with an answer. The lock is already released, so
    // they do not wake into it.
    promise.set_value(finding.crop);
    return finding.crop;
}

std::optional<std::string> auto_crop_for(state::AppState& state, const std::string& path,
                                         const write::CompressInputs& inputs, const tools::ToolPaths& tools) {
    return auto_crop_for(state, path, inputs.settings, inputs.probed_file, tools);
}

std::string settings_key(const encode::EncodeSettings& settings) {
    std::string key;
    try {
        encode::write_encode_settings_json(settings, key);
    } catch (const std::exception&) {
        // The writer may have filled part of `key` before it threw; an empty text is returned
        // rather than a fragment.
        return {};
    }
    return key;
}

nlohmann::json json_string_list(const std::vector<std::string>& texts) {
    // Made an array explicitly, so that no texts give [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& text : texts) list.push_back(text);
    return list;
}

dispatch::CommandResult respond_json_result(std::expected<nlohmann::json, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(*result);
}

}  // namespace qb::commands
