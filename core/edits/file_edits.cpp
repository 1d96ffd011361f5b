#include "core/edits/file_edits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>

#include "core/edits/header_undo.h"
#include "core/edits/mkvtoolnix_runner.h"
#include "core/edits/output_check.h"
#include "core/edits/output_names.h"
#include "core/edits/reserved_outputs.h"
#include "core/edits/safe_move.h"
#include "core/log/diagnostics_log.h"
#include "core/media/media_probe.h"
#include "core/media/rename_view.h"
#include "core/platform/os_error.h"
#include "core/support/file_display_name.h"
#include "core/support/file_io.h"
#include "core/support/path_parts.h"
#include "core/tools/run_log.h"
#include "core/utf8/utf8.h"

namespace qb::edits {

namespace fs = std::filesystem;

namespace {

// Passes when there was no snapshot to compare with.
bool unchanged_since(const std::string& path, const std::optional<SourceSnapshot>& before) {
    return !before || !changed_since(path, *before);
}

ApplyOutcome failure(std::string message) { return {.ending = WriteEnding::Failed, .message = std::move(message)}; }

ApplyOutcome success(const fs::path& final_path) {
    return {.ending = WriteEnding::Written,
            .message = std::string(applied_text),
            .final_path = utf8::to_valid_utf8(final_path.native())};
}

// Deletes a file this run made (never a user's file), then fails.
ApplyOutcome fail_and_remove(const fs::path& ours, std::string message) {
    remove_reserved_output(ours);
    return failure(std::move(message));
}

fs::path folder_of(const fs::path& path) {
    fs::path folder = path.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

std::pair<std::string, std::string> name_parts(const fs::path& path) {
    return split_extension(path.filename().native());
}

// Why a move of the written file to `target` failed; where the disk did
// not confirm it, with what that left: `undone` when it was moved back.
std::string move_error_text(const MoveError& error, const fs::path& target, std::string_view undone = {}) {
    if (error.target_taken) return target_taken_text(target.native());
    if (error.unconfirmed && error.left_at_target) {
        return error.text + "; the new file is there as " + file_name_text(target) + ", and the original was kept.";
    }
    if (error.unconfirmed && !undone.empty()) return error.text + ", " + std::string(undone);
    return error.text;
}

// The refusal of a folder the new file can't be written in, in the
// product's words; none when it can be (or the system can't say).
std::optional<std::string> unwritable_folder(const fs::path& folder) {
    if (::access(folder.c_str(), W_OK) == 0) return std::nullopt;
    const int error = errno;
    const std::string shown = support::file_display_name(folder.native());
    if (error == EROFS) {
        return "The folder " + shown +
               " is on a disk that is read-only, so the file was left as it was. Choose "
               "another folder, or make the disk writable, and try again.";
    }
    if (error == EACCES || error == EPERM) {
        return "QuillBarrow may not write in the folder " + shown +
               ", so the file was left as it was. Check that "
               "folder's permissions, or choose another folder, and try again.";
    }
    return std::nullopt;
}

// What a tool's failure says once the file was put back as it was: its own
// word that the file was modified dropped, and the state said instead.
std::string with_file_as_it_was(std::string message) {
    for (const std::string_view modified : {" The file has been modified.", "The file has been modified."}) {
        if (const auto at = message.find(modified); at != std::string::npos) message.erase(at, modified.size());
    }
    if (message.find("original was kept") != std::string::npos || message.find("as it was") != std::string::npos) {
        return message;
    }
    while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
    return message + " \u2014 the file is as it was before the edit.";
}

// Whether the disk that holds `path` has (almost) no room left: a tool that
// failed there ran out of it.
bool disk_is_full(const fs::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return false;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize < (1u << 20);
}

// What a Matroska source held before a header edit of its copy: where a
// header edit writes, and samples of where it never does. The copy's
// clusters are the source's, so where the tool is found to have written
// only where a header edit writes, the copy's checks step over them.
struct CopyBaseline {
    HeaderSpans spans{};
    std::vector<KeptSample> samples{};
};

std::optional<CopyBaseline> copy_baseline(const fs::path& source) {
    if (!media::is_matroska_path(source)) return std::nullopt;
    auto spans = header_spans(source);
    if (!spans) return std::nullopt;
    support::UniqueFd fd{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    auto samples = fd ? sample_kept_parts(fd.get(), *spans) : std::nullopt;
    if (!samples) return std::nullopt;
    return CopyBaseline{.spans = std::move(*spans), .samples = std::move(*samples)};
}

// Runs the plan's tool on the temporary file `temp`, checks that the source
// did not change meanwhile and that the tool's success left a sound file
// there (check_written_output: an exit code of 0 says nothing of what is on
// disk), and readies `temp` to take a user's name (the source's permissions,
// flushed). `baseline`, for a copy of the source, spares the checks the
// reading of every Cluster. The failure's text, or none.
std::optional<std::string> write_temporary(const EditRequest& request, const ApplyPlan& plan,
                                           const ReservedTemporary& reserved,
                                           const std::optional<SourceSnapshot>& snapshot, const support::Cancel& cancel,
                                           const std::optional<CopyBaseline>& baseline = std::nullopt) {
    const fs::path& temp = reserved.path;
    const auto run = run_mkvtoolnix(with_output_path(plan, temp.native()).args, cancel);
    if (!unchanged_since(request.path, snapshot)) return std::string(changed_while_reading_text);
    if (!run.ok) return run.message;
    const std::string tool(support::path_stem(plan.args.empty() ? std::string_view() : plan.args.front()));
    // The container is the planned file's, whatever the temporary name.
    const fs::path named = plan.output_path.value_or(request.path);
    std::optional<media::KnownClusters> known;
    if (baseline && written_only_where_saved(temp, baseline->spans, baseline->samples)) {
        known = baseline->spans.clusters;
    }
    if (auto unsound = check_written_output(temp, named, planned_output(request), tool, known)) return unsound;
    if (plan.kind != ApplyKind::Remux && media::is_matroska_path(named)) {
        if (auto unedited = check_header_edits(temp, request, tool, known)) return unedited;
    }
    if (auto finished = finish_output(reserved, request.path); !finished) return finished.error();
    return std::nullopt;
}

ApplyOutcome header_edit_copy(const EditRequest& request, const ApplyPlan& plan,
                              const std::optional<SourceSnapshot>& snapshot, const support::Cancel& cancel) {
    const fs::path copy = plan.output_path.value_or(std::string());
    if (copy.empty()) return failure("the edit plan names no copy");
    if (name_taken(copy)) return failure(target_taken_text(copy.native()));
    if (auto unwritable = unwritable_folder(folder_of(copy))) return failure(std::move(*unwritable));

    // The copy is made and edited under a reserved name and only renamed to
    // its own once whole, so no fault leaves a half file under that name.
    // The copy is a clone where the file system can make one (nearly free).
    const auto [stem, extension] = name_parts(copy);
    const auto baseline = copy_baseline(request.path);
    auto temp = copy_to_temporary(request.path, folder_of(copy), stem, extension);
    if (!temp) return failure(temp.error());
    if (auto failed = write_temporary(request, plan, *temp, snapshot, cancel, baseline)) {
        return fail_and_remove(temp->path, std::move(*failed));
    }
    if (auto moved = move_without_replacing(temp->path, copy); !moved) {
        if (moved.error().left_at_target) return failure(move_error_text(moved.error(), copy));
        return fail_and_remove(temp->path,
                               move_error_text(moved.error(), copy, "so no copy was made; the original is as it was."));
    }
    return success(copy);
}

// The written, flushed file `temp` takes the source's place: one rename over
// the source when the name stays, else a move to the new name (never over
// another file) before the source is deleted.
ApplyOutcome replace_source(const EditRequest& request, const fs::path& temp) {
    const fs::path source = request.path;
    const fs::path destination = media::planned_destination_path(request.path, request.proposal, request.output_folder);

    if (same_file(destination, source)) {
        // At every moment the name holds either the old file or the new one.
        if (auto replaced = replace_by_rename(temp, source); !replaced) return fail_and_remove(temp, replaced.error());
        return success(source);
    }

    const fs::path target = unique_output_path(destination, request.duplicate_style);
    if (name_taken(target)) return fail_and_remove(temp, target_taken_text(target.native()));
    if (auto moved = move_without_replacing(temp, target); !moved) {
        if (moved.error().left_at_target) return failure(move_error_text(moved.error(), target));
        return fail_and_remove(temp, move_error_text(moved.error(), target, "so the original was kept as it was."));
    }
    // The new file is in place; only now does the source go. When it can't,
    // the move is undone so that the user has one file, not two.
    if (::unlink(source.c_str()) != 0) {
        const std::string error = platform::last_os_error_text();
        if (::unlink(target.c_str()) != 0) {
            return failure("the original could not be deleted (" + error + "), so the new file is there too, as " +
                           file_name_text(target));
        }
        return failure(error);
    }
    return success(target);
}

// The written file `temp` goes to its place; the source is replaced, deleted
// or kept.
ApplyOutcome place_new_file(const EditRequest& request, const fs::path& temp) {
    if (request.keep_original == KeepOriginal::No) return replace_source(request, temp);
    const fs::path destination = media::planned_destination_path(request.path, request.proposal, request.output_folder);
    const fs::path target = unique_output_path(edited_copy_path(destination, request.path), request.duplicate_style);
    if (name_taken(target)) return fail_and_remove(temp, target_taken_text(target.native()));
    if (auto moved = move_without_replacing(temp, target); !moved) {
        if (moved.error().left_at_target) return failure(move_error_text(moved.error(), target));
        return fail_and_remove(temp, move_error_text(moved.error(), target,
                                                     "so the edited copy was not kept; the original is as it was."));
    }
    return success(target);
}

ApplyOutcome remux(const EditRequest& request, const ApplyPlan& plan, const std::optional<SourceSnapshot>& snapshot,
                   const support::Cancel& cancel) {
    if (!plan.output_path) return failure("the edit plan names no output");
    // The planned "{stem}.quillbarrow{ext}" is reserved exclusively (or a
    // numbered variant when something is there): two files with one stem,
    // or a file of the user's under that name, are never written over.
    const auto [stem, extension] = name_parts(request.path);
    if (auto unwritable = unwritable_folder(folder_of(*plan.output_path))) return failure(std::move(*unwritable));
    auto temp = reserve_temporary_output(folder_of(*plan.output_path), stem, extension, 0600);
    if (!temp) return failure(temp.error());
    if (auto failed = write_temporary(request, plan, *temp, snapshot, cancel)) {
        return fail_and_remove(temp->path, std::move(*failed));
    }
    return place_new_file(request, temp->path);
}

// Whether the file at `path` and the folder `folder` are on one file system.
bool same_file_system(const fs::path& path, const fs::path& folder) {
    struct stat file {};
    struct stat place {};
    return ::stat(path.c_str(), &file) == 0 && ::stat(folder.c_str(), &place) == 0 && file.st_dev == place.st_dev;
}

// What the saving of an edit's undo record came to: the spans found (none:
// the file's layout can't be undone from a record) and the record, or why
// there is none.
struct SavedRecord {
    std::optional<HeaderSpans> spans{};
    std::expected<HeaderUndo, std::string> undo = std::unexpected(std::string());
};

// Finds what the edit of `request` may write and saves it; no record when
// the file changed since `snapshot`.
SavedRecord save_record(const EditRequest& request, const ApplyPlan& plan, const fs::path& target,
                        const std::optional<SourceSnapshot>& snapshot) {
    SavedRecord saved;
    auto spans = header_spans(request.path);
    if (!spans) return saved;
    saved.spans = std::move(*spans);
    saved.undo = HeaderUndo::save(request.path, *saved.spans, planned_header_edit(plan.args), target);
    if (saved.undo && !unchanged_since(request.path, snapshot)) {
        saved.undo->drop();
        saved.undo = std::unexpected(std::string(changed_while_reading_text));
    }
    return saved;
}

// The tool edits the source itself, behind an undo record of every byte it
// may write (header_undo.h): a failed or refused edit, or a move to the new
// name that fails, is rolled back at once; a killed application's at its
// next start. The record goes once the edited file is flushed and in place.
// None when the file's layout can't be undone from a record: then the tool
// has written nothing.
std::optional<ApplyOutcome> header_edit_on_the_file(const EditRequest& request, const ApplyPlan& plan,
                                                    const fs::path& target,
                                                    const std::optional<SourceSnapshot>& snapshot,
                                                    const support::Cancel& cancel) {
    const fs::path source = request.path;
    SavedRecord saved;
    ToolRunResult run;
    if (auto held = WritersHeldBack::hold(source)) {
        // The tool starts here at once and spends its first tens of
        // milliseconds starting and reading the file, held back from writing
        // to it, while a thread of its own (started once the tool has, so
        // as not to slow its start) saves the record and then lets it write.
        // Without a record it is stopped before it may write.
        const support::Cancel stop = support::Cancel::flag();
        std::future<SavedRecord> saving;
        std::optional<std::string> not_saved;
        // The tool is stopped should the record still not be saved this
        // long after the tool started, while the kernel surely holds it.
        std::atomic<bool> let_write = false;
        std::atomic<bool> record_late = false;
        std::chrono::steady_clock::time_point stop_by = std::chrono::steady_clock::time_point::max();
        const auto start_saving = [&]() noexcept {
            stop_by = std::chrono::steady_clock::now() + held->sure_hold();
            try {
                saving = std::async(std::launch::async, [&] {
                    SavedRecord result;
                    try {
                        result = save_record(request, plan, target, snapshot);
                    } catch (...) {
                        stop.request();
                        throw;
                    }
                    if (result.spans && result.undo) {
                        let_write = true;
                        held->release();
                    } else {
                        stop.request();
                    }
                    return result;
                });
            } catch (const std::exception& error) {
                not_saved = error.what();
                stop.request();
            }
        };
        const auto late = [&] {
            if (let_write || std::chrono::steady_clock::now() < stop_by) return false;
            record_late = true;
            return true;
        };
        run = run_mkvtoolnix(plan.args, support::Cancel::when([&cancel, stop, &late] {
                                 return cancel.requested() || stop.requested() || late();
                             }),
                             start_saving);
        // A tool that could not be started wrote nothing.
        if (not_saved) return failure(*not_saved);
        if (!saving.valid()) return failure(run.message);
        saved = saving.get();
        if (record_late && !run.ok) run.message = std::string(record_too_slow_text);
    } else {
        // Where writers can't be held back, the tool starts once the record
        // is saved.
        saved = save_record(request, plan, target, snapshot);
        if (saved.spans && saved.undo) run = run_mkvtoolnix(plan.args, cancel);
    }
    if (!saved.spans) return std::nullopt;
    if (!saved.undo) return failure(saved.undo.error());
    HeaderUndo& undo = *saved.undo;
    const HeaderSpans& spans = *saved.spans;
    // The message of a failed edit, and what is on disk after it.
    const auto undone = [&undo](std::string message, std::string_view advice = {}) {
        auto rolled = undo.roll_back();
        if (rolled) {
            message = with_file_as_it_was(std::move(message));
            if (!advice.empty()) message += " " + std::string(advice);
            return failure(std::move(message));
        }
        if (!message.empty() && message.back() != '.') message += '.';
        return failure(message + " " + rolled.error());
    };

    if (!run.ok) {
        if (disk_is_full(source)) {
            return undone("There isn't room left on the disk that holds it for the new headers",
                          "Free some space there and try again.");
        }
        return undone(run.message);
    }
    if (auto touched = undo.check_written_only_where_saved(); !touched) {
        log::log_line(log::Level::Warn, "an edit of the headers of " + support::file_display_name(source.native()) +
                                            " wrote where its record can't put it back");
        return undone(touched.error());
    }
    const std::string tool(support::path_stem(plan.args.empty() ? std::string_view() : plan.args.front()));
    // The clusters are where they were (just checked): the checks read the
    // head and the tail only.
    if (auto unsound = check_written_output(source, source, planned_output(request), tool, spans.clusters)) {
        return undone(*unsound);
    }
    if (auto unedited = check_header_edits(source, request, tool, spans.clusters)) return undone(*unedited);
    {
        // Its new bytes; its last-write time is no part of what the record
        // puts back over.
        support::UniqueFd edited{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
        if (!edited || ::fdatasync(edited.get()) != 0) return undone(platform::last_os_error_text());
    }
    if (target != source) {
        if (auto moved = move_without_replacing(source, target); !moved) {
            return undone(move_error_text(moved.error(), target));
        }
    }
    undo.drop();
    return success(target);
}

// The user's file is never left half rewritten by a killed tool or a full
// disk. Where the destination's file system clones, the tool edits a clone
// in the destination's folder, which then takes the source's place. Where it
// can't, a Matroska file whose clusters mkvpropedit leaves alone is edited
// where it is, behind an undo record; any other goes the way of a clone,
// through a copy.
ApplyOutcome header_edit_in_place(const EditRequest& request, const ApplyPlan& plan,
                                  const std::optional<SourceSnapshot>& snapshot, const support::Cancel& cancel) {
    const fs::path source = request.path;
    const fs::path destination = media::planned_destination_path(request.path, request.proposal, request.output_folder);
    const bool renamed = !same_file(destination, source);
    const fs::path target = renamed ? unique_output_path(destination, request.duplicate_style) : source;
    // A taken name is refused before anything is written.
    if (renamed && name_taken(target)) return failure(target_taken_text(target.native()));

    // A folder no new file can be written in still lets the file itself be
    // edited where it is, when it keeps its name.
    const auto unwritable = unwritable_folder(folder_of(target));
    if (unwritable && renamed) return failure(*unwritable);
    if (header_undo_folder() && same_file_system(source, folder_of(target)) &&
        (unwritable || !can_clone_into(source, folder_of(target)))) {
        if (auto edited = header_edit_on_the_file(request, plan, target, snapshot, cancel)) return std::move(*edited);
    }
    if (unwritable) return failure(*unwritable);
    const auto [stem, extension] = name_parts(source);
    const auto baseline = copy_baseline(source);
    auto temp = copy_to_temporary(source, folder_of(target), stem, extension);
    if (!temp) return failure(temp.error());
    // The tool wrote to the copy, whatever it says of "the file".
    if (auto failed = write_temporary(request, plan, *temp, snapshot, cancel, baseline)) {
        return fail_and_remove(temp->path, with_file_as_it_was(std::move(*failed)));
    }
    return replace_source(request, temp->path);
}

}  // namespace

std::optional<SourceSnapshot> take_snapshot(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return SourceSnapshot{
        .size = info.st_size, .modified_seconds = info.st_mtim.tv_sec, .modified_nanoseconds = info.st_mtim.tv_nsec};
}

bool changed_since(const std::string& path, const SourceSnapshot& before) {
    const auto now = take_snapshot(path);
    return !now || *now != before;
}

std::optional<std::string> changed_since_scan(const std::string& path, const std::optional<SourceSnapshot>& scanned) {
    if (!scanned) return std::nullopt;
    const auto now = take_snapshot(path);
    if (!now && errno == ENOENT) return std::string(missing_since_scan_text);
    if (now && *now == *scanned) return std::nullopt;
    return std::string(changed_since_scan_text);
}

std::string target_taken_text(std::string_view path) {
    return "a file already exists at the target name: " + file_name_text(fs::path(path));
}

namespace {

ApplyOutcome carry_out(const EditRequest& request, const ApplyPlan& plan, const support::Cancel& cancel) {
    try {
        if (auto changed = changed_since_scan(request.path, request.scanned)) return failure(std::move(*changed));
        if (!request.output_folder.empty()) {
            std::error_code error;
            fs::create_directories(request.output_folder, error);
            if (error) return failure("could not create output folder: " + platform::os_error_text(error.value()));
        }
        if (another_program_is_writing(request.path)) return failure(std::string(still_writing_text));
        const auto snapshot = take_snapshot(request.path);

        switch (plan.kind) {
        case ApplyKind::HeaderEditCopy: return header_edit_copy(request, plan, snapshot, cancel);
        case ApplyKind::Remux: return remux(request, plan, snapshot, cancel);
        case ApplyKind::HeaderEditInPlace: return header_edit_in_place(request, plan, snapshot, cancel);
        }
        return failure("unknown edit plan");
    } catch (const std::exception& error) {
        return failure(error.what());
    }
}

}  // namespace

ApplyOutcome apply_file_edits(const EditRequest& request, const ApplyPlan& plan, const support::Cancel& cancel) {
    ApplyOutcome outcome = carry_out(request, plan, cancel);
    if (outcome.ending == WriteEnding::Failed && cancel.requested()) outcome.ending = WriteEnding::Cancelled;
    return outcome;
}

}  // namespace qb::edits
