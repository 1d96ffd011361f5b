#include "desktop/native/commands/apply_commands.h"

#include <chrono>

#include "core/edits/file_edits.h"
#include "core/edits/history.h"
#include "core/media/media_probe.h"
#include "core/media/mp4_tracks.h"
#include "core/session/track_choices.h"
#include "core/tools/run_log.h"
#include "core/tools/tool_lookup.h"
#include "core/write/file_write.h"
#include "core/write/kept_tracks.h"
#include "desktop/native/scan/library_destination.h"
#include "desktop/native/scan/session_table.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/state/external_subtitles.h"
#include "desktop/native/state/files_being_written.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::commands {

namespace {

// What apply takes of a session entry, copied under the files lock.
struct FileSnapshot {
    media::ProbedFile probed{};
    std::vector<media::TrackAnalysis> tracks{};
    media::RenameProposal proposal{};
    bool still_scanning = false;
    bool scan_failed = false;
    std::vector<session::ExternalSubtitle> external_subtitles{};
    std::optional<session::AppliedWrite> last_apply{};
};

std::optional<FileSnapshot> snapshot_of(state::AppState& state, const std::string& path) {
    auto files = state.files.lock();
    const session::SessionFile* file = session::find_session_file(*files, path);
    if (file == nullptr) return std::nullopt;
    return FileSnapshot{.probed = file->probed,
                        .tracks = file->tracks,
                        .proposal = file->rename,
                        .still_scanning = file->still_scanning,
                        .scan_failed = file->scan_error.has_value(),
                        .external_subtitles = file->external_subtitles,
                        .last_apply = file->last_apply};
}

// What an apply that keeps its source remembers of its write.
std::optional<session::AppliedWrite> applied_write(const FileSnapshot& snapshot, const std::string& output_folder,
                                                   const std::string& final_path) {
    const auto written = edits::take_snapshot(final_path);
    if (!written) return std::nullopt;
    return session::AppliedWrite{.probed = snapshot.probed,
                                 .tracks = snapshot.tracks,
                                 .rename = snapshot.proposal,
                                 .external_subtitles = snapshot.external_subtitles,
                                 .output_folder = output_folder,
                                 .final_path = final_path,
                                 .size = written->size,
                                 .modified_seconds = written->modified_seconds,
                                 .modified_nanoseconds = written->modified_nanoseconds};
}

// The file a write from these inputs would make is there already, as the
// last apply wrote it: nothing is left to change.
std::optional<std::string> written_already(const FileSnapshot& snapshot, const std::string& output_folder) {
    if (!snapshot.last_apply) return std::nullopt;
    const auto again = applied_write(snapshot, output_folder, snapshot.last_apply->final_path);
    if (!again || *again != *snapshot.last_apply) return std::nullopt;
    return snapshot.last_apply->final_path;
}

// Remembers the write on the entry, unless the entry changed meanwhile.
void remember_write(state::AppState& state, const std::string& path, const FileSnapshot& snapshot,
                    std::optional<session::AppliedWrite> write) {
    auto files = state.files.lock();
    session::SessionFile* file = session::find_session_file(*files, path);
    if (file == nullptr || file->probed != snapshot.probed || file->tracks != snapshot.tracks ||
        file->rename != snapshot.proposal || file->external_subtitles != snapshot.external_subtitles) {
        return;
    }
    file->last_apply = std::move(write);
}

// What a write of the snapshot asks of the edit writer.
edits::EditRequest edit_request(const FileSnapshot& snapshot, const scan::LibraryDestination& destination,
                                edits::KeepOriginal keep_original) {
    auto kept = write::filter_kept_tracks(snapshot.tracks, snapshot.external_subtitles);
    const write::CompressInputs inputs{
        .rename_proposal = snapshot.proposal,
        .probed_file = snapshot.probed,
        .tracks = std::move(kept.tracks),
        .external_subtitles = std::move(kept.external_subtitles),
        .destination_folder = destination.folder,
        .into_library = destination.in_library,
    };
    return write::edit_request(inputs, keep_original);
}

// The user's edits that the write of the snapshot leaves out, one sentence
// each; added to a written file's result only when there are any.
void add_not_written(nlohmann::json& result, const FileSnapshot& snapshot) {
    const auto kept = write::filter_kept_tracks(snapshot.tracks, snapshot.external_subtitles);
    const auto unwritten = write::unwritten_edits(kept, snapshot.tracks, snapshot.external_subtitles);
    if (unwritten.empty()) return;
    auto list = nlohmann::json::array();
    for (const auto& edit : unwritten) {
        list.push_back({{"field", edit.field}, {"text", edit.text}, {"track_index", edit.track_index}});
    }
    result["not_written"] = std::move(list);
}

// The file is already as the request would write it: unchanged since its
// scan, and nothing the request asks differs from what the scan read (and,
// for a file ffmpeg writes, from what its track boxes say).
bool nothing_to_write(const edits::EditRequest& request, const FileSnapshot& snapshot) {
    if (!snapshot.probed.scanned) return false;
    // Read before the file's stamp is checked, so that both are of the file
    // the scan read.
    const auto mp4_tracks = media::is_matroska_path(request.path) ? std::nullopt : media::read_mp4_tracks(request.path);
    return !edits::changed_since_scan(request.path, snapshot.probed.scanned) &&
           edits::changes_nothing(request, snapshot.probed, mp4_tracks);
}

void apply_one_file(state::AppState& state, const std::string& path, edits::KeepOriginal keep_original,
                    const tools::ToolPaths& tools) {
    const auto started = std::chrono::steady_clock::now();
    // Every tool the write starts is logged with its arguments and its end.
    const tools::ToolRunLog run_log("apply");
    edits::ApplyOutcome outcome;
    std::optional<FileSnapshot> snapshot;
    std::expected<state::WriteClaim, std::string> claim = std::unexpected(std::string());
    // Raised when the user removes the file while it is written.
    const support::Cancel stop = support::Cancel::flag();
    {
        // A queued file's settings are locked: refused, and no history line.
        // The queue stays held until the file is claimed for writing, so it
        // can't be queued between the check and the claim.
        auto unqueued = state::hold_unqueued(state, path);
        if (!unqueued) {
            (void)shell::emit_json_event(
                "apply:file-result",
                {{"path", path}, {"ok", false}, {"error", unqueued.error()}, {"final_path", nullptr}});
            return;
        }
        snapshot = snapshot_of(state, path);
        if (!snapshot || snapshot->scan_failed) {
            outcome = {.ok = false, .message = std::string(not_scanned_text)};
        } else if (snapshot->still_scanning) {
            outcome = {.ok = false, .message = std::string(state::still_scanning_text)};
        } else if (claim = state::claim_for_writing(path, stop); !claim) {
            outcome = {.ok = false, .message = claim.error()};
        }
    }
    const auto destination = claim ? scan::library_destination(state, snapshot->proposal) : scan::LibraryDestination{};
    const auto request = claim ? edit_request(*snapshot, destination, keep_original) : edits::EditRequest{};
    std::optional<std::string> unchanged;
    if (claim && keep_original == edits::KeepOriginal::Yes) {
        unchanged = written_already(*snapshot, destination.folder);
    } else if (claim && nothing_to_write(request, *snapshot)) {
        unchanged = path;
    }
    if (unchanged) {
        // Applied before, or already as planned: not written again, and no
        // history line, since nothing was done.
        nlohmann::json result = {
            {"path", path}, {"ok", true}, {"error", nullptr}, {"final_path", *unchanged}, {"unchanged", true}};
        add_not_written(result, *snapshot);
        (void)shell::emit_json_event("apply:file-result", result);
        return;
    }
    if (claim) {
        outcome = write::write_edits(request, tools, stop);
        if (!outcome.ok && stop.requested()) outcome.message = std::string(state::write_stopped_text);
        if (outcome.ok && keep_original == edits::KeepOriginal::Yes && outcome.final_path) {
            remember_write(state, path, *snapshot, applied_write(*snapshot, destination.folder, *outcome.final_path));
        }
        // Written: the page may forget the file under its old name now.
        *claim = state::WriteClaim();
        if (outcome.ok && keep_original == edits::KeepOriginal::No) {
            state::reset_written_entry(state, path);
            scan::rekey_rewritten_file(state, path, outcome.final_path);
        }
    }

    nlohmann::json result = {
        {"path", path},
        {"ok", outcome.ok},
        {"error", outcome.ok ? nlohmann::json(nullptr) : nlohmann::json(outcome.message)},
        {"final_path",
         outcome.ok && outcome.final_path ? nlohmann::json(*outcome.final_path) : nlohmann::json(nullptr)},
    };
    if (outcome.ok && snapshot) add_not_written(result, *snapshot);
    (void)shell::emit_json_event("apply:file-result", result);
    edits::append_history_entry({
        .source = "apply",
        .path = path,
        .ok = outcome.ok,
        .cancelled = !outcome.ok && stop.requested(),
        .final_path = outcome.ok ? outcome.final_path : std::nullopt,
        .error = outcome.ok ? std::nullopt : std::optional<std::string>(outcome.message),
        .mode = edits::WriteMode::apply,
        .encode_settings = std::nullopt,
        .started = started,
    });
}

}  // namespace

void apply_listed_files(state::AppState& state, const std::vector<std::string>& paths,
                        edits::KeepOriginal keep_original) {
    const tools::ToolPaths tools = tools::tool_paths();
    for (const auto& path : paths) apply_one_file(state, path, keep_original, tools);
    (void)shell::emit_json_event("apply:done", nlohmann::json::object());
}

dispatch::CommandResult apply_files(dispatch::CommandContext& context, const ApplyFilesArgs& args) {
    apply_listed_files(context.state, args.paths,
                       args.keep_original ? edits::KeepOriginal::Yes : edits::KeepOriginal::No);
    return nlohmann::json(nullptr);
}

}  // namespace qb::commands
