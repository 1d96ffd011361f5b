#pragma once
// Everything one encode of one file needs, gathered in one value: the
// command preview, the sample test and the queue build their encode from it
// with the same job builder, so the queue writes what the preview showed. A
// queued file is described by its frozen job, any other by its scanned
// session entry and the current settings.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/edits/edit_command_lines.h"
#include "core/encode/encode_settings.h"
#include "core/encode/subtitle_plan.h"
#include "core/media/media_model.h"
#include "core/media/rename_proposal.h"
#include "core/media/track_plan.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/dispatch/dispatcher.h"
#include "desktop/native/state/app_state.h"

namespace qb::commands {

// A deep copy: it refers to no shared state and outlives every lock.
struct CompressInputs {
    media::RenameProposal rename_proposal{};
    media::ProbedFile probed_file{};
    // Every track inside the file (index 0 or more), in the file's order,
    // removed and pending ones included, each with its planned edit.
    std::vector<media::TrackAnalysis> tracks{};
    // The attached subtitle files the encode adds, already resolved: only
    // those whose track entry is neither removed nor pending.
    std::vector<edits::ExternalSubtitleInput> external_subtitles{};
    encode::EncodeSettings settings{};
    std::string preferred_language{};
    // Empty: the source's own folder.
    std::string destination_folder{};
    // The destination is a library folder (clashes are numbered its way).
    bool into_library = false;
};

// The track part of a job's inputs.
struct JobTracks {
    media::RenameProposal rename_proposal{};
    std::vector<media::TrackAnalysis> tracks{};
    std::vector<edits::ExternalSubtitleInput> external_subtitles{};
};

// The encode inputs of a queued job, as the queue writes it: its frozen
// tracks (compress_inputs_from_queued_job), destination and language, and its
// frozen settings (the defaults for a remux job, which has none).
CompressInputs compress_inputs_from_job(state::QueueJob job);

// The file's encode inputs: from its queued job when it has one (a remux
// job takes the live effective settings), else from its session entry, the
// preferred language, its destination and its effective settings. Fails with
// "unknown file — scan it first" for a path neither queued nor scanned, or
// with the effective settings' error.
std::expected<CompressInputs, std::string> compress_inputs_for_file(state::AppState& state, const std::string& path);

// The tracks a queued job writes: its frozen edits when it applies them;
// otherwise every probed audio and subtitle track kept as it is (pending, no
// re-timing), no attached files and no rename or container title, and for a
// Matroska remux no tracks at all.
JobTracks compress_inputs_from_queued_job(const state::QueueJob& job);

// The automatic crop of the file when its settings ask for one (crop mode
// "auto" and an encoder other than "copy"), else none. A file is measured
// once: later calls are answered from the compress state's crop cache. No
// lock is held while ffmpeg measures; a second caller for the same file
// waits for the first one's answer, and a finding for a file removed or
// rewritten meanwhile is not stored.
std::optional<std::string> auto_crop_for(state::AppState& state, const std::string& path,
                                         const encode::EncodeSettings& settings, const media::ProbedFile& probed,
                                         const tools::ToolPaths& tools);
std::optional<std::string> auto_crop_for(state::AppState& state, const std::string& path, const CompressInputs& inputs,
                                         const tools::ToolPaths& tools);

// The attached files as the encode job builder takes them.
std::vector<encode::ExternalSubtitleFile> encode_external_subtitles(
    const std::vector<edits::ExternalSubtitleInput>& inputs);

// The compact settings text by which the page recognises identical
// settings; empty should writing fail.
std::string settings_key(const encode::EncodeSettings& settings);

// A JSON array of the texts, in order.
nlohmann::json json_string_list(const std::vector<std::string>& texts);

// The reply of a command that computed a JSON value or an error text.
dispatch::CommandResult respond_json_result(std::expected<nlohmann::json, std::string> result);

}  // namespace qb::commands
