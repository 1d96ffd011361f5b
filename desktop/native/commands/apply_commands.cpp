#include "desktop/native/commands/apply_commands.h"

#include <chrono>

#include "core/edits/file_edits.h"
#include "core/edits/history.h"
#include "core/media/media_probe.h"
#include "core/media/mp4_tracks.h"
#include "core/session/track_choices.h"
#include "core/tools/run_log.h"
#include "core/tools/tool_lookup.h"
#include "core/write/compress_inputs.h"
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

// What apply takes of a session entry, copied under the files lock: the
// request it hands to the write road, and what decides whether it may.
struct FileSnapshot {
    write::WriteRequest request{};
    bool still_scanning = false;
    bool scan_failed = false;
    std::optional<session::AppliedWrite> last_apply{};
};

std::optional<FileSnapshot> snapshot_of(state::AppState& state, const std::string& path) {
    auto files = state.files.lock();
    const session::SessionFile* file = session::find_session_file(*files, path);
    if (file == nullptr) return std::nullopt;
    FileSnapshot snapshot{.request = write::request_from_session_file(*file),
                          .still_scanning = file->still_scanning,
                          .scan_failed = file->scan_error.has_value(),
                          .last_apply = file->last_apply};
    snapshot.request.apply_edits = true;
    return snapshot;
}

// A file apply may write: its snapshot with the destination settled, and
// the claim that keeps every other writer off it.
struct ClaimedFile {
    FileSnapshot snapshot{};
    state::WriteClaim claim{};
};

// Why a file isn't written; `in_history` when the refusal leaves a history
// line (a queued file's doesn't: its settings are locked, nothing was tried).
struct Refusal {
    std::string message{};
    bool in_history = true;
};

// Takes the file for writing, or says why not.
std::expected<ClaimedFile, Refusal> claim_file(state::AppState& state, const std::string& path,
                                               const support::Cancel& stop) {
    std::optional<FileSnapshot> snapshot;
    std::expected<state::WriteClaim, std::string> claim = std::unexpected(std::string());
    {
        // The queue stays held until the file is claimed for writing, so it
        // can't be queued between the check and the claim.
        auto unqueued = state::hold_unqueued(state, path);
        if (!unqueued) return std::unexpected(Refusal{.message = unqueued.error(), .in_history = false});
        snapshot = snapshot_of(state, path);
        if (!snapshot || snapshot->scan_failed)
            return std::unexpected(Refusal{.message = std::string(not_scanned_text)});
        if (snapshot->still_scanning)
            return std::unexpected(Refusal{.message = std::string(state::still_scanning_text)});
        claim = state::claim_for_writing(path, stop);
        if (!claim) return std::unexpected(Refusal{.message = claim.error()});
    }
    const auto destination = scan::library_destination(state, snapshot->request.rename_proposal);
    snapshot->request.destination_folder = destination.folder;
    snapshot->request.into_library = destination.in_library;
    return ClaimedFile{.snapshot = std::move(*snapshot), .claim = std::move(*claim)};
}

// What an apply that keeps its source remembers of its write.
std::optional<session::AppliedWrite> applied_write(const write::WriteRequest& request, const std::string& final_path) {
    const auto written = edits::take_snapshot(final_path);
    if (!written) return std::nullopt;
    return session::AppliedWrite{.probed = request.probed_file,
                                 .tracks = request.tracks,
                                 .rename = request.rename_proposal,
                                 .external_subtitles = request.external_subtitles,
                                 .output_folder = request.destination_folder,
                                 .final_path = final_path,
                                 .size = written->size,
                                 .modified_seconds = written->modified_seconds,
                                 .modified_nanoseconds = written->modified_nanoseconds};
}

// Remembers the write on the entry, unless the entry changed meanwhile.
void remember_write(state::AppState& state, const std::string& path, const write::WriteRequest& request,
                    std::optional<session::AppliedWrite> write) {
    auto files = state.files.lock();
    session::SessionFile* file = session::find_session_file(*files, path);
    if (file == nullptr || file->probed != request.probed_file || file->tracks != request.tracks ||
        file->rename != request.rename_proposal || file->external_subtitles != request.external_subtitles) {
        return;
    }
    file->last_apply = std::move(write);
}

// Where the file the request would write is already, when nothing is left
// to do: with the original kept, the last apply wrote it just so; otherwise
// the file is unchanged since its scan and nothing the request asks differs
// from what the scan read (and, for a file ffmpeg writes, from what its track
// boxes say).
std::optional<std::string> written_already(const FileSnapshot& snapshot, const edits::EditRequest& request,
                                           edits::KeepOriginal keep_original) {
    if (keep_original == edits::KeepOriginal::Yes) {
        if (!snapshot.last_apply) return std::nullopt;
        const auto again = applied_write(snapshot.request, snapshot.last_apply->final_path);
        if (!again || *again != *snapshot.last_apply) return std::nullopt;
        return snapshot.last_apply->final_path;
    }
    const media::ProbedFile& probed = snapshot.request.probed_file;
    if (!probed.scanned) return std::nullopt;
    // Read before the file's stamp is checked, so that both are of the file
    // the scan read.
    const auto mp4_tracks = media::is_matroska_path(request.path) ? std::nullopt : media::read_mp4_tracks(request.path);
    if (edits::changed_since_scan(request.path, probed.scanned) ||
        !edits::changes_nothing(request, probed, mp4_tracks)) {
        return std::nullopt;
    }
    return request.path;
}

// Writes the claimed file and brings the session up to date with it; the
// claim is let go once the file is written.
edits::ApplyOutcome write_file(state::AppState& state, const std::string& path, ClaimedFile claimed,
                               const edits::EditRequest& request, edits::KeepOriginal keep_original,
                               const tools::ToolPaths& tools, const support::Cancel& stop) {
    edits::ApplyOutcome outcome = write::write_edits(request, tools, stop);
    if (outcome.ending == edits::WriteEnding::Cancelled) outcome.message = std::string(state::write_stopped_text);
    const write::WriteRequest& written = claimed.snapshot.request;
    if (outcome.written() && keep_original == edits::KeepOriginal::Yes && outcome.final_path) {
        remember_write(state, path, written, applied_write(written, *outcome.final_path));
    }
    // Written: the page may forget the file under its old name now.
    claimed.claim = state::WriteClaim();
    if (outcome.written() && keep_original == edits::KeepOriginal::No) {
        state::reset_written_entry(state, path);
        scan::rekey_rewritten_file(state, path, outcome.final_path);
    }
    return outcome;
}

// How one file's apply ended, as the page and the history hear of it.
struct FileReport {
    edits::WriteEnding ending = edits::WriteEnding::Failed;
    std::optional<std::string> error{};
    std::optional<std::string> final_path{};
    // Nothing was written: the file was as planned already.
    bool unchanged = false;
    // The request, when one was made: the edits it leaves out are listed.
    const write::WriteRequest* request = nullptr;
};

void emit_file_result(const std::string& path, const FileReport& report) {
    ApplyFileResult result{.path = path,
                           .ok = report.ending == edits::WriteEnding::Written,
                           .error = report.error,
                           .final_path = report.final_path,
                           .outcome = report.ending,
                           .unchanged = report.unchanged};
    // The user's edits that the write leaves out, one sentence each.
    if (result.ok && report.request != nullptr) {
        const auto& request = *report.request;
        const auto kept = write::filter_kept_tracks(request.tracks, request.external_subtitles);
        result.not_written = write::unwritten_edits(kept, request.tracks, request.external_subtitles);
    }
    (void)shell::emit_json_event("apply:file-result", support::json_value(result));
}

void apply_one_file(state::AppState& state, const std::string& path, edits::KeepOriginal keep_original,
                    const tools::ToolPaths& tools) {
    const auto started = std::chrono::steady_clock::now();
    // Every tool the write starts is logged with its arguments and its end.
    const tools::ToolRunLog run_log("apply");
    // Raised when the user removes the file while it is written.
    const support::Cancel stop = support::Cancel::flag();
    const auto record = [&](const FileReport& report) {
        edits::append_history_entry({
            .source = "apply",
            .path = path,
            .ending = report.ending,
            .final_path = report.final_path,
            .error = report.error,
            .mode = edits::WriteMode::Apply,
            .encode_settings = std::nullopt,
            .started = started,
        });
    };

    auto claimed = claim_file(state, path, stop);
    if (!claimed) {
        const FileReport refused{
            .ending = stop.requested() ? edits::WriteEnding::Cancelled : edits::WriteEnding::Failed,
            .error = claimed.error().message};
        emit_file_result(path, refused);
        if (claimed.error().in_history) record(refused);
        return;
    }
    // Kept for the report: the write takes the claimed file.
    const write::WriteRequest request = claimed->snapshot.request;
    const edits::EditRequest edit = write::edit_request(write::compress_inputs_from_request(request), keep_original);
    if (const auto unchanged = written_already(claimed->snapshot, edit, keep_original)) {
        // Applied before, or already as planned: not written again, and no
        // history line, since nothing was done.
        emit_file_result(
            path,
            {.ending = edits::WriteEnding::Written, .final_path = *unchanged, .unchanged = true, .request = &request});
        return;
    }
    const auto outcome = write_file(state, path, std::move(*claimed), edit, keep_original, tools, stop);
    const FileReport report{.ending = outcome.ending,
                            .error = outcome.written() ? std::nullopt : std::optional<std::string>(outcome.message),
                            .final_path = outcome.written() ? outcome.final_path : std::nullopt,
                            .request = &request};
    emit_file_result(path, report);
    record(report);
}

}  // namespace

void apply_listed_files(state::AppState& state, const std::vector<std::string>& paths,
                        edits::KeepOriginal keep_original) {
    const tools::ToolPaths tools = tools::tool_paths();
    for (const auto& path : paths) apply_one_file(state, path, keep_original, tools);
    (void)shell::emit_json_event("apply:done", nlohmann::json::object());
}

dispatch::Answered<void> apply_files(dispatch::CommandContext& context, const ApplyFilesArgs& args) {
    apply_listed_files(context.state, args.paths,
                       args.keep_original ? edits::KeepOriginal::Yes : edits::KeepOriginal::No);
    return {};
}

}  // namespace qb::commands
