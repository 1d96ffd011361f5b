#pragma once
// The undo record of a header edit made on the user's file itself, where no
// clone of it can be had. mkvpropedit rewrites a Matroska file's top-level
// elements where they stand or moves them to the end of the file, and never
// writes into the clusters: so the file's length, its head (everything
// before the first Cluster) and its tail (everything after the last) are
// all it can change. Those are saved in the data folder and flushed before
// the tool runs, and the record goes only once the edited file is flushed
// and in its place. A record still there at the next start is rolled back:
// head and tail put back, the length and last-write time reset.
//
// A record is only ever applied to the very file it was made from: the same
// device, inode and birth time, clusters whose sampled bytes are unchanged,
// and a length the edit could have given it; those are checked before a
// byte of the record is read. At start-up the file must also hold nothing
// but what the interrupted edit could have written (header_changes.h, from
// the planned values the record keeps): a file changed since by another
// program is left as it is. Any other file, and a changed one, is left alone
// and the record is kept aside (renamed "….kept") for whoever wants it; a
// file that can't be reached for now (read-only, on a read-only or failing
// disk, in use) keeps its record, which is tried again at the next start.
//
// While an edit runs its record is locked (flock), so another instance's
// start-up leaves it to the edit.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/edits/header_changes.h"
#include "core/support/file_io.h"

namespace qb::edits {

// Where a header edit may write into a Matroska file.
struct HeaderSpans {
    // The file's length.
    std::uint64_t size = 0;
    // The head runs from 0 to `head_end` (the first Cluster), the tail from
    // `tail_start` (just after the last Cluster) to the end.
    std::uint64_t head_end = 0;
    std::uint64_t tail_start = 0;
    // How many clusters lie between.
    std::uint64_t clusters = 0;

    bool operator==(const HeaderSpans&) const = default;
};

// The spans of the Matroska file at `video`, from a walk of its top-level
// elements; or why an edit of it can't be undone from a record: it can't
// be walked, it holds no Cluster, or an element other than a Cluster lies
// among its clusters (a header element there could be rewritten, or a Void
// there filled, between the saved head and tail).
std::expected<HeaderSpans, std::string> header_spans(const std::filesystem::path& video);

inline constexpr std::string_view no_room_for_undo_text =
    "There isn't room in QuillBarrow's data folder for the copy of the file's headers it keeps while it edits "
    "them, so the file was left as it was. Free some space there and try again.";

// The folder of the records: <data folder>/header_edits; none without a
// data folder, or where that name holds anything but a folder (a symbolic
// link is never followed).
std::optional<std::filesystem::path> header_undo_folder();

// One saved record, locked while this object holds it. A record that is
// neither dropped nor rolled back stays on disk for the next start.
class HeaderUndo {
public:
    // Saves the head and tail of `video` as `spans` find them, with the
    // file's identity, length and last-write time and what the edit is to
    // write (`planned`; none when that is not known), into a new record; the
    // record and its folder are flushed before this returns. Fails with
    // no_room_for_undo_text when the data folder is full, else with a
    // sentence naming what failed; nothing is left then.
    // `moving_to`, when the edited file then moves to a new name: a record
    // whose file is found there at the next start was left by an edit that
    // had been checked whole, and simply goes.
    static std::expected<HeaderUndo, std::string> save(const std::filesystem::path& video, const HeaderSpans& spans,
                                                       const std::optional<PlannedHeaderEdit>& planned,
                                                       const std::filesystem::path& moving_to = {});

    HeaderUndo(HeaderUndo&&) noexcept = default;
    HeaderUndo& operator=(HeaderUndo&&) noexcept = default;
    HeaderUndo(const HeaderUndo&) = delete;
    HeaderUndo& operator=(const HeaderUndo&) = delete;
    ~HeaderUndo() = default;

    const std::filesystem::path& record_path() const { return m_record; }

    // Whether the file's clusters still hold the bytes sampled when the
    // record was saved, at the same place; the fault found otherwise.
    std::expected<void, std::string> check_clusters_untouched() const;

    // Puts the file back as the record has it (head, tail, length and
    // last-write time, flushed; nothing is written when it already holds
    // them) and drops the record. When the file is not the one the record
    // was made from, nothing is written into it, the record is kept aside;
    // when it can't be written now, the record stays for the next start.
    // Either way the sentences that say so and what is on disk come back.
    std::expected<void, std::string> roll_back();

    // The edit is whole: the record goes. Its folder is not flushed for it:
    // a record brought back by a power cut puts back the state before its
    // edit, whole.
    void drop();

private:
    HeaderUndo(std::filesystem::path record, support::UniqueFd fd) : m_record(std::move(record)), m_fd(std::move(fd)) {}

    std::filesystem::path m_record{};
    // Open on the record, holding its lock.
    support::UniqueFd m_fd{};
};

// What the start-up's roll-back did.
struct InterruptedEdits {
    // The files as they were before their edits (put back, or found so).
    std::vector<std::filesystem::path> restored{};
    // A sentence for the user about each file left as it is or not yet put
    // back, naming it and saying why.
    std::vector<std::string> notices{};
};

// At start-up: rolls back every record left by an edit that no running
// process holds, logging each file restored (INFO) and each left alone
// with the reason (WARN); records cut short before their edit began are
// deleted. A records folder that is a symbolic link is not followed (WARN).
InterruptedEdits roll_back_interrupted_header_edits();

}  // namespace qb::edits
