#pragma once
// Carrying out one edit plan: the checks before the tool runs (the folder,
// another program still writing the source), the tool, the check that the
// source did not change meanwhile, and the placing of the written file under
// its final name and folder. Whatever fails, the source stays whole and no
// file of ours is left behind.

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/edits/apply_plan.h"
#include "core/edits/write_ending.h"
#include "core/support/cancel.h"

namespace qb::edits {

struct ApplyOutcome {
    // Written; failed; or stopped by its cancel, which leaves nothing
    // written and the source as it was.
    WriteEnding ending = WriteEnding::Failed;
    // "applied", or the error text.
    std::string message{};
    // Where the written file is; set only when written.
    std::optional<std::string> final_path{};

    bool written() const { return ending == WriteEnding::Written; }
    bool operator==(const ApplyOutcome&) const = default;
};

inline constexpr std::string_view applied_text = "applied";
inline constexpr std::string_view still_writing_text =
    "Another program is still writing to it, probably a download that hasn't finished. Try again once it has.";
inline constexpr std::string_view changed_while_reading_text =
    "It changed while QuillBarrow was reading it, so it's probably still downloading or being copied. Try again "
    "once it has finished.";
inline constexpr std::string_view record_too_slow_text =
    "The disk took too long to save what's needed to undo the edit, so QuillBarrow stopped before writing "
    "anything: the file is as it was before the edit. Try again once the disk is less busy.";

inline constexpr std::string_view changed_since_scan_text =
    "It has changed since it was scanned, so the edits planned for it may no longer fit. Scan it again before "
    "writing it.";

// Size and last-write time of a file, links followed: taken when the file is
// scanned, and before a long write, and compared with the file before and
// after writing it, to notice a source replaced or cut since it was scanned
// or still being written.
using SourceSnapshot = media::FileStamp;
std::optional<SourceSnapshot> take_snapshot(const std::string& path);
// True when the file is gone or its size or last-write time differ.
bool changed_since(const std::string& path, const SourceSnapshot& before);
inline constexpr std::string_view missing_since_scan_text =
    "It's no longer where it was scanned: it has been moved, renamed or deleted since. Add it again from where it "
    "is now.";

// missing_since_scan_text when the file is gone, changed_since_scan_text
// when it differs from what the scan found;
// nothing to say when it doesn't, or when there was no scan to compare with.
std::optional<std::string> changed_since_scan(const std::string& path, const std::optional<SourceSnapshot>& scanned);

// "a file already exists at the target name: {name}".
std::string target_taken_text(std::string_view path);

// Writes `plan` for `request` and puts the result in its place. The tool
// writes into the source only behind an undo record of every byte it may
// change (header_undo.h); else it writes a file under a reserved temporary
// name, which gets the source's permissions and is flushed to disk before
// it replaces or supersedes anything.
// - a header edit in place edits a clone of the source in the destination's
//   folder where the file system makes clones, which then replaces the
//   source by one rename, or goes to its new name before the source is
//   deleted. Elsewhere a Matroska file with nothing but clusters among its
//   clusters is edited itself behind its undo record, then moved to its new
//   name on the same file system; any other file goes through a copy, as
//   a clone would;
// - a header edit of a copy edits such a clone and renames it to the copy's
//   name;
// - a remux writes to a reserved temporary name; the result then replaces
//   the source (an atomic rename), or goes to its new name before the source
//   is deleted, or (keeping the source) to a name of its own.
// Nothing is ever written over a file that is not ours, except the source
// the new file replaces, and every failure leaves the source as it was.
// `cancel`, when given, can stop the tool: a write that fails once it is
// raised ends Cancelled. Never throws.
ApplyOutcome apply_file_edits(const EditRequest& request, const ApplyPlan& plan, const support::Cancel& cancel = {});

}  // namespace qb::edits
