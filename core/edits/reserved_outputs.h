#pragma once
// reserved_outputs.json in the data folder: the temporary outputs this
// application has reserved in the user's folders and not yet placed or
// removed. A name goes in as soon as it is reserved, before any tool writes
// to it, and leaves once the file is renamed into place or deleted, so a
// killed application leaves a list of exactly its own half-written files.
// At the next start those that are still the very file we made are deleted:
// the name must have our temporary form ("{stem}.quillbarrow{ext}" and its
// numbered variants), the device and inode must match, and so must the
// birth time where the file system keeps one. A file the record does not
// name, or a file at a recorded name that is not ours (the record may be old,
// damaged or written by someone else), is never touched.
//
// Several commands reserve at once, and more than one instance of the
// application may run: every change rereads the file under a process-wide
// mutex and a lock on the data folder, and rewrites it whole.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/tools/write_behind.h"

namespace qb::edits {

// One reserved output.
struct ReservedOutput {
    std::filesystem::path path{};
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Its birth time in nanoseconds since 1970, 0 where the file system
    // keeps none: an inode number freed and given to a new file later does
    // not make that file ours.
    std::int64_t born_ns = 0;
    // The process that reserved it: its id and its start time (in clock
    // ticks after boot), so a live instance's outputs are left to it.
    std::int64_t pid = 0;
    std::uint64_t process_start = 0;

    bool operator==(const ReservedOutput&) const = default;
};

// <data folder>/reserved_outputs.json, or none without a data folder.
std::optional<std::filesystem::path> reserved_outputs_path();

// The record's text, and the entries read back from it (none when it is not
// such a record).
std::string reserved_outputs_text(const std::vector<ReservedOutput>& entries);
std::optional<std::vector<ReservedOutput>> parse_reserved_outputs(std::string_view text);

// Adds `path`, the name of the file open as `fd` (its device, inode and
// birth time read now; it may not have the name yet), to the record, and
// notes the file for writing behind while a tool writes it: the note comes
// back, to be asked for its error once the file is to be placed (and let go
// with the file). Fails with the text of what went wrong, and for a name not
// of the temporary form (is_temporary_output_name), which could never be
// removed at start; without a data folder nothing is recorded and it
// succeeds.
std::expected<tools::WrittenBehind, std::string> record_reserved_output(const std::filesystem::path& path, int fd);

// Drops the entry of a name that turned out to be taken (linking the file
// open as `fd` to it failed): only that file's entry goes.
void forget_reservation_attempt(const std::filesystem::path& path, int fd);

// Drops `path` from the record once it was renamed into place or deleted.
// A path this process never recorded costs nothing. Never fails: an entry
// that stays is checked against the disk at the next start.
void forget_reserved_output(const std::filesystem::path& path);

// Writes and flushes what a bookkeeping batch (bookkeeping_batch.h) left
// unwritten or unflushed in the record; nothing when there is nothing.
void flush_reserved_outputs_record();

// Deletes the file at `path` this process reserved, then forgets it.
void remove_reserved_output(const std::filesystem::path& path);

// At start-up: deletes every recorded output of a process that no longer
// runs which is still the file that was reserved, with an INFO line naming
// each, and drops those entries. An entry whose file stays gets a line that
// says why (a WARN when its name is not a temporary one). Returns the
// deleted paths.
std::vector<std::filesystem::path> remove_leftover_outputs();

}  // namespace qb::edits
