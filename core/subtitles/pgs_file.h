#pragma once
// A .sup file read into timed pictures, under the untrusted-input guard:
// whole, for the few pictures of a scan, or in pieces, for a conversion of
// every picture of a track of any length.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/subtitles/pgs_decoder.h"
#include "core/support/file_bytes.h"

namespace qb::subtitles {

// split_pgs_segments, decode_pgs_display_sets and pgs_timed_pictures over
// the bytes; a failure inside them becomes the guard's user text.
std::expected<std::vector<PgsTimedPicture>, std::string> read_pgs_pictures(std::span<const std::uint8_t> bytes);

// The same over a file's bytes; fails with the system's text when the file
// can't be read.
std::expected<std::vector<PgsTimedPicture>, std::string> read_pgs_file(const std::filesystem::path& path);

// When a picture is shown and where its display set lies in the file: the
// bytes from its composition segment to the end of its end segment.
struct PgsPicturePlace {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;

    bool operator==(const PgsPicturePlace&) const = default;
};

// A .sup file read in pieces. Opening walks the segment headers once and
// keeps only each shown picture's time and place (the same pictures, with
// the same times, as read_pgs_file finds); each display set is read back
// from the file when it is wanted. The file may be deleted once opened.
class PgsTrackFile {
public:
    // Fails with the system's text when the file can't be read.
    static std::expected<PgsTrackFile, std::string> open(const std::filesystem::path& path);
    static std::expected<PgsTrackFile, std::string> open(support::FilePieces file);

    const std::vector<PgsPicturePlace>& pictures() const { return m_pictures; }
    // The display set of pictures()[index], equal to the one read_pgs_file
    // gives it; none when its bytes can't be read. Safe from several threads.
    std::optional<PgsDisplaySet> display_set(std::size_t index) const;

private:
    PgsTrackFile(support::FilePieces file, std::vector<PgsPicturePlace> pictures)
        : m_file(std::move(file)), m_pictures(std::move(pictures)) {}

    support::FilePieces m_file;
    std::vector<PgsPicturePlace> m_pictures;
};

}  // namespace qb::subtitles
