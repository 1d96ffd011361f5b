#pragma once
// What an interrupted header edit may have left in a Matroska file, told
// from a change someone else made to it later. mkvpropedit rewrites only the
// top-level elements it edits (Info for the title, Tracks for names, flags
// and languages), the SeekHead that points at them, the Voids it writes into
// or leaves behind, the Segment's size and the EBML header's version; a
// rewritten element goes where it stood, into a Void it knows of or to the
// end of the file. So a file it was editing holds, wherever it differs from
// the file before the edit: the same elements, with nothing but the planned
// values changed, possibly half written; anything else (another title, an
// attachment added, bytes appended) was written by someone else.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::edits {

// What an mkvpropedit command line is to write: for each of its --edit
// targets ("info", "track:a1", …) the properties it sets and those it
// deletes, as the command line spells them.
struct PlannedHeaderEdit {
    struct Target {
        std::string selector{};
        std::vector<std::pair<std::string, std::string>> set{};
        std::vector<std::string> deleted{};

        bool operator==(const Target&) const = default;
    };
    std::vector<Target> targets{};

    bool operator==(const PlannedHeaderEdit&) const = default;
};

// The planned edit of an mkvpropedit command line (the tool, the file, then
// its options); none when it holds anything else than --edit, --set and
// --delete of the properties a track edit or the title writes.
std::optional<PlannedHeaderEdit> planned_header_edit(const std::vector<std::string>& args);

// Its form in an undo record, and back (none for anything else).
nlohmann::json planned_header_edit_json(const PlannedHeaderEdit& planned);
std::optional<PlannedHeaderEdit> planned_header_edit_from_json(const nlohmann::json& value);

// A run of bytes of a file.
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    std::uint64_t end() const { return offset + length; }
    bool operator==(const ByteRange&) const = default;
};

// `count` bytes at `offset` of a file; none when they can't all be read.
using ByteReader = std::function<std::optional<std::string>(std::uint64_t offset, std::size_t count)>;

// What is known of the file before the edit.
struct FileBefore {
    // Reads what was saved of it (`saved`); nothing else.
    ByteReader bytes{};
    std::uint64_t size = 0;
    // The parts saved whole: in order and apart, the first from its start
    // (its EBML header and the Segment's header), each made of whole
    // top-level elements. What lies between them the edit never writes, and
    // is known to be unchanged (by sampled bytes).
    std::vector<ByteRange> saved{};
};

// The most an edit of the file `before` planned as `planned` could have
// made it grow: each element it rewrites written anew at the end once, with
// the planned values, and a new SeekHead.
std::uint64_t most_growth_of_edit(const FileBefore& before, const std::optional<PlannedHeaderEdit>& planned);

// Why the file now (`now`, `now_size` long; what lies between the saved
// parts known to be that of `before`) can't be what an edit planned as `planned` left of `before`,
// partly or wholly made; none when it can. Where no planned edit is known,
// any name, flag, language and title may differ. Bytes that can't be read
// as elements where the edit writes count as the edit's own half-written
// ones.
std::optional<std::string> change_no_edit_made(const FileBefore& before, const ByteReader& now, std::uint64_t now_size,
                                               const std::optional<PlannedHeaderEdit>& planned);

}  // namespace qb::edits
