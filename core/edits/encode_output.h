#pragma once
// Where an encode writes. The planned name follows the file's rename and
// destination and never lands on an existing file. The bytes go to a file
// without a name in the destination folder, which gets its name only once
// the encode has succeeded: a failed, cancelled or killed encode (even one
// whose whole application was killed) leaves nothing behind. Where the file
// system can't make such a file, the encode writes a reserved temporary name
// beside the planned one, renamed to it on success and deleted otherwise.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/edits/output_names.h"
#include "core/edits/safe_move.h"
#include "core/media/rename_proposal.h"

namespace qb::edits {

// The output path of an encode: the destination folder (the source's own
// when empty) with the proposal's new name when a rename applies, else the
// source's name, its extension replaced by "." and `container`; " - edited"
// added to the stem when that is the source itself; numbered ("{stem} - n"
// into a library, "{stem} (n)" elsewhere) when a file is there.
std::filesystem::path encode_output_path(const std::string& source, const media::RenameProposal& proposal,
                                         const std::string& destination_folder, const std::string& container,
                                         bool into_library);

// ffmpeg's muxer name for a container ("mkv" → "matroska").
std::string muxer_for_container(const std::string& container);

class EncodeTarget {
public:
    // Makes the file the encode writes, in the folder of `planned`.
    static std::expected<EncodeTarget, std::string> open(const std::filesystem::path& planned);
    EncodeTarget(EncodeTarget&& other) noexcept;
    EncodeTarget& operator=(EncodeTarget&&) = delete;
    EncodeTarget(const EncodeTarget&) = delete;
    ~EncodeTarget();

    // What ffmpeg is told to write to.
    std::string ffmpeg_output() const;
    // Descriptors the encoder must inherit.
    std::vector<int> inherited_fds() const;
    // The pass arguments rewritten to write here: the output `planned` is
    // replaced, with the muxer named when the target has no file name.
    std::vector<std::vector<std::string>> retarget(std::vector<std::vector<std::string>> passes,
                                                   const std::string& planned, const std::string& container) const;

    // Gives the written file the permission bits (and group) of `source`,
    // flushes it to disk, then its name: `planned`, or the next free name in
    // `style` when another file took it meanwhile. Never replaces a file.
    std::expected<std::filesystem::path, std::string> publish(const std::filesystem::path& planned,
                                                              DuplicateNameStyle style,
                                                              const std::filesystem::path& source);
    // Drops what was written (the reserved name is deleted). Also done by the
    // destructor of a target that was not published.
    void discard();

private:
    EncodeTarget() = default;
    int m_fd = -1;                                // the unnamed file
    std::optional<ReservedTemporary> m_reserved;  // the fallback's temporary name
    bool m_published = false;
};

}  // namespace qb::edits
