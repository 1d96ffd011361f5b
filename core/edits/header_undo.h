#pragma once
// The undo record of a header edit made on the user's file itself, where no
// clone of it can be had. mkvpropedit finds a Matroska file's parts as
// read_matroska_parts does (the elements before its clusters, and what its
// SeekHeads point to) and writes only there: it rewrites the elements it
// edits where they stand, or voids them and writes them anew into a Void it
// knows of or at the end of the file, with the SeekHead, the Segment's size
// and the EBML header's version to match; it never writes into a Cluster,
// the Cues or the Attachments, nor into a Void it does not know of, and it
// may cut off a Void it left at the end. So the record saves the elements
// it may rewrite (the EBML header, the Segment's header, SeekHead, Info,
// Tracks, Tags, Chapters and every Void it knows of) and the file's length;
// the clusters, the Cues and the Attachments are checked unchanged by
// sampled bytes. Saving costs what the headers hold, whatever the film's
// length or its attachments. A file without a SeekHead is walked whole, as
// mkvpropedit walks it then; one with anything but clusters among its
// clusters, or with an element a SeekHead points to there, can't be undone
// from a record and takes the copy road.
//
// The record is saved in the data folder and flushed before the tool
// writes, and goes only once the edited file is flushed and in its place. A
// record still there at the next start is rolled back: the saved elements
// put back, the length and last-write time reset.
//
// A record is only ever applied to the very file it was made from: the same
// device, inode and birth time, sampled bytes unchanged, and a length the
// edit could have given it; those are checked before a byte of the record is
// read. At start-up the file must also hold nothing but what the interrupted
// edit could have written (header_changes.h, from the planned values the
// record keeps): a file changed since by another program is left as it is.
// Any other file, and a changed one, is left alone and the record is kept
// aside (renamed "….kept") for whoever wants it; a file that can't be
// reached for now (read-only, on a read-only or failing disk, in use) keeps
// its record, which is tried again at the next start.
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
#include "core/media/matroska_layout.h"
#include "core/support/file_io.h"

namespace qb::edits {

// A part of a file a header edit never writes, checked by sampled bytes:
// the clusters (with whatever lies among them), the Cues, the Attachments.
struct KeptPart {
    // The element's ID; a Cluster's for the clusters.
    std::uint32_t id = 0;
    ByteRange range{};

    bool operator==(const KeptPart&) const = default;
};

// What a header edit of a Matroska file may write, and what it may not.
struct HeaderSpans {
    // The file's length.
    std::uint64_t size = 0;
    // What it may rewrite, saved whole: in order, apart, the first from the
    // file's start.
    std::vector<ByteRange> saved{};
    // What it never writes, in order: the clusters among them.
    std::vector<KeptPart> kept{};
    // Where the clusters lie, for the checks that step over them.
    media::KnownClusters clusters{};

    std::uint64_t saved_bytes() const;
    bool operator==(const HeaderSpans&) const = default;
};

// The spans of the Matroska file at `video`, from read_matroska_parts; or
// why an edit of it can't be undone from a record: it can't be read, it
// holds no Cluster, or mkvpropedit may write among its clusters (it holds
// something else there, walked whole, or a SeekHead points there).
std::expected<HeaderSpans, std::string> header_spans(const std::filesystem::path& video);

// Sampled bytes of a part of a file a header edit never writes.
struct KeptSample {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // FNV-1a, 64 bits.
    std::uint64_t hash = 0;

    bool operator==(const KeptSample&) const = default;
};

// The sampled bytes of the parts `spans` keeps of the file open as `fd`
// (ranges spread over each, its start among them), all asked of the disk at
// once; none when they can't be read.
std::optional<std::vector<KeptSample>> sample_kept_parts(int fd, const HeaderSpans& spans);

// Whether the file at `edited`, the one `spans` and `samples` were taken of
// or a clone of it, as a header edit left it, still holds `samples`, and
// shows a header editor no element outside what `spans` saves, past the old
// end or where a kept part stood: the edit wrote nothing a record of
// `spans` could not put back, and the clusters are where they were. A file
// that can't be read as Matroska passes here: the check of the written file
// refuses it in words of its own.
bool written_only_where_saved(const std::filesystem::path& edited, const HeaderSpans& spans,
                              const std::vector<KeptSample>& samples);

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
    // Saves what `spans` says an edit of `video` may write, with the file's
    // identity, length and last-write time, samples of what it may not, and
    // what the edit is to write (`planned`; none when that is not known),
    // into a new record; the record and its folder are flushed before this
    // returns. Fails with no_room_for_undo_text when the data folder is
    // full, else with a sentence naming what failed; nothing is left then.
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

    // Whether the edit wrote only where the record can put it back: the
    // sampled bytes are unchanged, and every element of the file's head, of
    // what its SeekHeads point to and of what follows its media lies in what
    // the record saved, past the file's old end, or where a part it never
    // writes stood; the fault found otherwise.
    std::expected<void, std::string> check_written_only_where_saved() const;

    // Puts the file back as the record has it (what it saved, the length and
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
