#pragma once
// Moving, copying and replacing a user's files so that no fault (a full
// disk, a killed process, a name that appears meanwhile, another file
// system) leaves a half file under a user's name or loses the only copy.
// Nothing here ever writes over a file it did not create, except
// replace_by_rename, whose whole job is to.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/file_io.h"
#include "core/tools/write_behind.h"

namespace qb::edits {

// Why a move failed: the target was taken (nothing changed), or the
// system's text.
struct MoveError {
    bool target_taken = false;
    std::string text{};
    // The disk did not confirm the new name (the flush of its folder
    // failed): the move was undone, unless `left_at_target` says the file
    // could not be moved back.
    bool unconfirmed = false;
    bool left_at_target = false;
};

// A reserved temporary output: its name, and its writing behind while a
// tool writes it, which finish_output asks for its error.
struct ReservedTemporary {
    std::filesystem::path path{};
    tools::WrittenBehind written_behind{};
};

// A new, empty file reserved exclusively in `folder` under
// "{stem}.quillbarrow{ext}", or "{stem}.quillbarrow-N{ext}" (N = 2, 3, …)
// when that is taken, and noted in the record of reserved outputs
// (reserved_outputs.h) before it has its name. The caller owns it and deletes
// it (remove_reserved_output) when it is not used; the moves below drop it
// from the record once it has gone to its place.
std::expected<ReservedTemporary, std::string> reserve_temporary_output(const std::filesystem::path& folder,
                                                                       std::string_view stem,
                                                                       std::string_view extension, mode_t mode = 0666);

// Puts every byte of `from` into the open, empty file `to_fd`, then flushes
// it to disk: a clone sharing the blocks (FICLONE) where the file system can
// make one, else copy_file_range, else a plain copy.
std::expected<void, std::string> copy_file_contents(const std::filesystem::path& from, int to_fd);

// Whether the file system of `folder` makes clones of `from` (FICLONE):
// tried on an unnamed file there, which goes at once. Where no unnamed file
// can be made it can't tell, and says yes.
bool can_clone_into(const std::filesystem::path& from, const std::filesystem::path& folder);

// A new temporary file reserved in `folder` (as reserve_temporary_output
// does) holding every byte of `from` as copy_file_contents puts them, with
// `from`'s permission bits and group; removed again on failure (a write-out
// that failed while it was written behind among them).
std::expected<ReservedTemporary, std::string> copy_to_temporary(const std::filesystem::path& from,
                                                                const std::filesystem::path& folder,
                                                                std::string_view stem, std::string_view extension);

// Gives the open file `fd` the permission bits of the file `source`, and its
// group where this process may set it; nothing when `source` is gone.
std::expected<void, std::string> keep_source_attributes(int fd, const std::filesystem::path& source);

// Readies the written file `output` to replace or supersede anything: it
// gets the permission bits (and group) of `source` (unless that is gone) and
// is flushed to disk, and no flush of it met an error while it was written
// behind.
std::expected<void, std::string> finish_output(const ReservedTemporary& output, const std::filesystem::path& source);

// Every move, copy and replace below flushes the folder of `to` once the
// new name is in place, and is not done until that flush is: a move whose
// flush fails is undone, a copy removed again.

// Renames `from` to `to`, never replacing anything at `to`. Across file
// systems the file is copied to a reserved temporary name in the target's
// folder, flushed, renamed into place (again without replacing) and only
// then is `from` deleted; a partial copy is removed on any failure, and when
// `from` can't be deleted the copy is removed again, so exactly one of the
// two names holds the file afterwards.
std::expected<void, MoveError> move_without_replacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

// Copies `from` to `to` through a flushed temporary copy beside `to`,
// renamed into place without replacing anything there.
std::expected<void, MoveError> copy_without_replacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

// Atomically puts `from` in the place of `to` (which is replaced). Across
// file systems through a flushed temporary copy beside `to`, renamed over it;
// `from` is deleted only once `to` holds the new file. The folder is flushed
// first, so that a disk that can't do it fails while `to` is the original;
// a flush that fails after the rename says the file holds the new one.
std::expected<void, std::string> replace_by_rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether another program holds the file open for writing (or holds a write
// lease on it): a read lease can't be had. Files that can't be opened, or
// leases this process may not take, say no.
bool another_program_is_writing(const std::filesystem::path& path);

// Keeps every other program (the tools this process starts among them) from
// opening a file for writing while it is held: such an opener waits until
// `release`, or until the kernel's lease-break time has passed (45 s unless
// set otherwise; where it is under 2 s, writers are not held back at all).
// Reading is never held back.
class WritersHeldBack {
public:
    // Holds back the writers of the file at `path`; none where no read lease
    // can be had (another program writes to it, its owner is another user,
    // its file system has none).
    static std::optional<WritersHeldBack> hold(const std::filesystem::path& path);

    WritersHeldBack(WritersHeldBack&&) noexcept = default;
    WritersHeldBack& operator=(WritersHeldBack&&) noexcept = default;
    ~WritersHeldBack() { release(); }

    // Lets them in; once is enough.
    void release();

    // How long after a writer came it is surely still held back: well
    // inside the kernel's lease-break time, which a holder can't lengthen.
    // Whoever must not let a writer in by that time stops the writer first.
    std::chrono::milliseconds sure_hold() const { return m_sure_hold; }

private:
    WritersHeldBack(support::UniqueFd fd, std::chrono::milliseconds sure_hold)
        : m_fd(std::move(fd)), m_sure_hold(sure_hold) {}
    // Open on the file, holding its lease.
    support::UniqueFd m_fd{};
    std::chrono::milliseconds m_sure_hold{};
};

}  // namespace qb::edits
