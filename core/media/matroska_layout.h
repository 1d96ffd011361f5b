#pragma once
// The top-level layout of a Matroska (or WebM) file, read from its own
// element headers without a tool: where the Segment's parts lie, the
// segment's length (Info's Duration scaled by its TimestampScale) and how
// many tracks Tracks holds. Only element headers and a few small values are
// read, so a walk costs a few reads per cluster, never the file's payload;
// a damaged or hostile file is refused, never followed out of its bounds.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/track_flags.h"

namespace qb::media {

// What a TrackEntry says of its track, the Matroska defaults filled in
// where an element is absent.
struct MatroskaTrack {
    // 1 video, 2 audio, 0x11 subtitles (0 when absent).
    std::uint64_t type = 0;
    std::string name{};
    // The ISO 639-2 code ("eng" when absent) and the IETF tag (empty when
    // absent).
    std::string language{"eng"};
    std::string language_ietf{};
    // Matroska's default track flag is set unless the entry clears it.
    TrackFlags flags{.is_default = true};

    bool operator==(const MatroskaTrack&) const = default;
};

struct MatroskaLayout {
    // "matroska" or "webm", from the EBML header.
    std::string doc_type{};
    // Where the Segment's data starts, and its end (the file's end when its
    // size is unknown).
    std::uint64_t segment_start = 0;
    std::uint64_t segment_end = 0;
    // The offsets of the elements' headers; none when the file has none.
    std::optional<std::uint64_t> seek_head{};
    std::optional<std::uint64_t> info{};
    std::optional<std::uint64_t> tracks{};
    std::optional<std::uint64_t> first_cluster{};
    // The byte just after the last Cluster.
    std::optional<std::uint64_t> after_last_cluster{};
    std::uint64_t clusters = 0;
    // Whether any element other than a Cluster (a Void too) lies between the
    // first Cluster and the end of the last.
    bool other_elements_among_clusters = false;
    // Nanoseconds per tick of the segment's timestamps (1 ms when Info does
    // not say).
    std::uint64_t timestamp_scale_ns = 1'000'000;
    // Info's Duration in ticks; none when Info has none.
    std::optional<double> duration_ticks{};
    // The TrackEntry elements of Tracks, and what each says.
    std::uint64_t track_entries = 0;
    std::vector<MatroskaTrack> entries{};
    // Info's Title; empty when none.
    std::string title{};

    // The segment's length in milliseconds, rounded down; none without a
    // Duration (or with one no file could have).
    std::optional<std::int64_t> duration_ms() const;

    bool operator==(const MatroskaLayout&) const = default;
};

// The layout of the file at `path`: its EBML header names a Matroska or WebM
// document, the Segment follows, and every top-level element of it (and
// every child of Info, Tracks and any Cluster of unknown size) lies whole
// within it. Fails with a short reason ("not a Matroska file", "cut short
// inside a Cluster", …) otherwise.
std::expected<MatroskaLayout, std::string> read_matroska_layout(const std::filesystem::path& path);

// Where a file's clusters lie when they are known to be as an earlier read
// found them (the caller has checked): from the Cluster at `first` to
// `after_last`, `count` of them (0 when they were not counted).
struct KnownClusters {
    std::uint64_t first = 0;
    std::uint64_t after_last = 0;
    std::uint64_t count = 0;
};

// read_matroska_layout stepping over the known clusters in one stride: a
// film's header edit is checked with a few reads rather than one per
// Cluster. Where the file does not hold a Cluster at `first`, or the run
// would end past the Segment, every Cluster is walked as usual.
std::expected<MatroskaLayout, std::string> read_matroska_layout(const std::filesystem::path& path,
                                                                const KnownClusters& known);

// The same over bytes already in memory (the random-input test feeds it).
std::expected<MatroskaLayout, std::string> read_matroska_layout_of(std::string_view bytes);

// The IDs of a Segment's top-level elements that the parts below are told
// apart by.
namespace matroska_id {
inline constexpr std::uint32_t cluster = 0x1F43B675;
inline constexpr std::uint32_t cues = 0x1C53BB6B;
inline constexpr std::uint32_t attachments = 0x1941A469;
}  // namespace matroska_id

// A top-level element of a Matroska file: its ID and where it lies, from the
// start of its header to its end.
struct MatroskaElement {
    std::uint32_t id = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(const MatroskaElement&) const = default;
};

// The parts of a Matroska file as a header editor (mkvpropedit) finds them:
// the elements before the first Cluster, and after the media those the
// SeekHeads point to and what follows them, never a Cluster's. Only a file
// without a SeekHead before its clusters is walked whole, as the editor
// walks it then.
struct MatroskaParts {
    // The file's length.
    std::uint64_t size = 0;
    // Where the Segment's data starts, and its end (the file's end when its
    // size is unknown).
    std::uint64_t segment_start = 0;
    std::uint64_t segment_end = 0;
    // Everything before the first Cluster, in order and touching: the EBML
    // header, any Voids after it, the Segment's own header (the Segment's ID,
    // from its start to its data), then the Segment's elements.
    std::vector<MatroskaElement> head{};
    // The first Cluster.
    std::uint64_t first_cluster = 0;
    // Where the media (the clusters, and whatever no SeekHead points to among
    // and after them) ends: the first element past the first Cluster that a
    // SeekHead points to, else the Segment's end; just after the last Cluster
    // when the clusters were walked.
    std::uint64_t media_end = 0;
    // From `media_end` to the file's end, in order and touching; bytes past
    // the Segment's end as one piece of ID 0.
    std::vector<MatroskaElement> tail{};
    // Whether every Cluster was walked, how many there are and whether
    // anything else (a Void too) lies among them.
    bool clusters_walked = false;
    std::uint64_t clusters = 0;
    bool other_elements_among_clusters = false;
};

// The parts of the file at `path`: it must be a Matroska or WebM file with a
// Cluster, whose elements before its clusters and after its media lie whole
// within its Segment. Fails with a short reason otherwise. Costs a few reads
// however long the film, but for a file walked whole.
std::expected<MatroskaParts, std::string> read_matroska_parts(const std::filesystem::path& path);
std::expected<MatroskaParts, std::string> read_matroska_parts_of(std::string_view bytes);

}  // namespace qb::media
