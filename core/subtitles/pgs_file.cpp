/*
 * Reads a .sup file in one of two ways. Whole reading passes all bytes through the decoder.
 * Reading in pieces walks the segment headers, notes where each shown display set lies and when it
 * is shown, and lets display_set read and decode just that range later. The walk repeats the
 * decoder's rules for grouping, stopping and timing, so a change to those in pgs_decoder.cpp has
 * to be made here as well, or the two ways would find different pictures.
 */
#include "core/subtitles/pgs_file.h"

#include "core/support/untrusted_input.h"

namespace qb::subtitles {

namespace {

// A composition's object count is its payload's 11th byte.
constexpr std::size_t object_count_at = 10;

// Only a view: the string must outlive it. Unsigned bytes matter for the shifts below, where a
// negative char would spread its sign over the higher bits.
std::span<const std::uint8_t> as_bytes(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// A display set found by the walk: its time, how many objects it shows,
// and its bytes.
struct SetPlace {
    std::uint64_t pts_ms = 0;
    std::uint8_t object_count = 0;
    // Where the composition segment's header starts, so that the range can be split into segments
    // again by itself.
    std::uint64_t offset = 0;
    // Stays 0 until the end segment is found.
    std::uint64_t size = 0;
};

// The display sets of the file, as decode_pgs_display_sets groups the
// segments that split_pgs_segments finds: a composition opens one (dropping
// one still open), an end segment closes it, and the walk stops where the
// splitting stops.
std::expected<std::vector<SetPlace>, std::string> walk_display_sets(const support::FilePieces& file) {
    std::vector<SetPlace> sets;
    std::optional<SetPlace> open;
    std::uint64_t offset = 0;
    while (file.size() - offset >= pgs_segment_header_size) {
        const auto header = file.read(offset, pgs_segment_header_size);
        if (!header) return std::unexpected(header.error());
        // A short read ends the walk like the end of the file and keeps the sets found so far,
        // while a failed read gives up the whole walk.
        if (header->size() < pgs_segment_header_size) break;
        const auto bytes = as_bytes(*header);
        if (bytes[0] != 'P' || bytes[1] != 'G') break;
        const std::uint32_t pts = (static_cast<std::uint32_t>(bytes[2]) << 24) |
                                  (static_cast<std::uint32_t>(bytes[3]) << 16) |
                                  (static_cast<std::uint32_t>(bytes[4]) << 8) | bytes[5];
        const std::uint8_t type = bytes[10];
        const std::uint64_t size = (static_cast<std::uint64_t>(bytes[11]) << 8) | bytes[12];
        const std::uint64_t payload_start = offset + pgs_segment_header_size;
        if (size > file.size() - payload_start) break;
        if (static_cast<PgsSegmentType>(type) == PgsSegmentType::Composition) {
            std::uint8_t object_count = 0;
            // The same condition as in the decoder, so a short composition counts as showing
            // nothing. Of all payloads only this one byte is read.
            if (size > object_count_at) {
                const auto count = file.read(payload_start + object_count_at, 1);
                if (!count) return std::unexpected(count.error());
                if (count->size() == 1) object_count = static_cast<std::uint8_t>((*count)[0]);
            }
            // Replaces a set still open, whose bytes then belong to no picture.
            open = SetPlace{.pts_ms = pts / 90, .object_count = object_count, .offset = offset};
        } else if (static_cast<PgsSegmentType>(type) == PgsSegmentType::End && open) {
            // Counts the end segment's header and payload too: a composition at 1000 and an empty
            // end segment at 5000 give 5013 − 1000 = 4013 bytes.
            open->size = payload_start + size - open->offset;
            sets.push_back(*open);
            open.reset();
        }
        // Palettes and objects are stepped over by their size alone.
        offset = payload_start + size;
    }
    return sets;
}

// Each set that shows something, timed until the set after it, as
// pgs_timed_pictures times them.
std::vector<PgsPicturePlace> timed_places(const std::vector<SetPlace>& sets) {
    std::vector<PgsPicturePlace> pictures;
    const SetPlace* held = nullptr;
    for (const SetPlace& set : sets) {
        if (held != nullptr) {
            pictures.push_back(PgsPicturePlace{.start_ms = static_cast<std::int64_t>(held->pts_ms),
                                               .end_ms = static_cast<std::int64_t>(set.pts_ms),
                                               .offset = held->offset,
                                               .size = held->size});
        }
        // Points into `sets`, which must not change during the loop. A set without objects only
        // ends the picture before it.
        held = set.object_count == 0 ? nullptr : &set;
    }
    return pictures;
}

}  // namespace

std::expected<std::vector<PgsTimedPicture>, std::string> read_pgs_pictures(std::span<const std::uint8_t> bytes) {
    return support::guard_untrusted_input(
        "PGS reader", [&] { return pgs_timed_pictures(decode_pgs_display_sets(split_pgs_segments(bytes))); });
}

std::expected<std::vector<PgsTimedPicture>, std::string> read_pgs_file(const std::filesystem::path& path) {
    const auto bytes = support::read_file_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    return read_pgs_pictures(as_bytes(*bytes));
}

std::expected<PgsTrackFile, std::string> PgsTrackFile::open(const std::filesystem::path& path) {
    auto file = support::FilePieces::open(path);
    if (!file) return std::unexpected(file.error());
    return open(std::move(*file));
}

std::expected<PgsTrackFile, std::string> PgsTrackFile::open(support::FilePieces file) {
    const auto sets = walk_display_sets(file);
    if (!sets) return std::unexpected(sets.error());
    // The file is moved only after the walk has read it; the places are plain numbers and stay
    // valid.
    return PgsTrackFile(std::move(file), timed_places(*sets));
}

std::optional<PgsDisplaySet> PgsTrackFile::display_set(std::size_t index) const {
    if (index >= m_pictures.size()) return std::nullopt;
    const PgsPicturePlace& place = m_pictures[index];
    const auto bytes = m_file.read(place.offset, static_cast<std::size_t>(place.size));
    // A range that comes back short is refused, since decoding it could give a set with objects
    // missing.
    if (!bytes || bytes->size() != place.size) return std::nullopt;
    std::vector<PgsDisplaySet> sets = decode_pgs_display_sets(split_pgs_segments(as_bytes(*bytes)));
    // The range runs from one composition to the end segment that closes it, with no other
    // composition between, so bytes unchanged since the walk give exactly one set.
    if (sets.size() != 1) return std::nullopt;
    return std::move(sets.front());
}

}  // namespace qb::subtitles
