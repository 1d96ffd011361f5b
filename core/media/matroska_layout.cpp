#include "core/media/matroska_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace qb::media {

namespace {
namespace ebml {

constexpr std::uint32_t ebml_header_id = 0x1A45DFA3;
constexpr std::uint32_t doc_type_id = 0x4282;
constexpr std::uint32_t segment_id = 0x18538067;
constexpr std::uint32_t seek_head_id = 0x114D9B74;
constexpr std::uint32_t info_id = 0x1549A966;
constexpr std::uint32_t tracks_id = 0x1654AE6B;
constexpr std::uint32_t cluster_id = 0x1F43B675;
constexpr std::uint32_t cues_id = 0x1C53BB6B;
constexpr std::uint32_t chapters_id = 0x1043A770;
constexpr std::uint32_t tags_id = 0x1254C367;
constexpr std::uint32_t attachments_id = 0x1941A469;
constexpr std::uint32_t void_id = 0xEC;
constexpr std::uint32_t crc32_id = 0xBF;
constexpr std::uint32_t timestamp_scale_id = 0x2AD7B1;
constexpr std::uint32_t duration_id = 0x4489;
constexpr std::uint32_t track_entry_id = 0xAE;
constexpr std::uint32_t title_id = 0x7BA9;
constexpr std::uint32_t track_type_id = 0x83;
constexpr std::uint32_t name_id = 0x536E;
constexpr std::uint32_t language_id = 0x22B59C;
constexpr std::uint32_t language_ietf_id = 0x22B59D;
// Names and titles longer than this are not read (a real one is a line).
constexpr std::size_t longest_text = 64 * 1024;

// An EBML header larger than this is taken for a damaged one (a real one is
// some forty bytes).
constexpr std::uint64_t largest_ebml_header = 64 * 1024;
// Past this many element headers the walk gives up: a real film has a few
// thousand clusters, and even a walk through every block of clusters of
// unknown size stays far below it.
constexpr std::uint64_t most_elements = 20'000'000;
// The reading window: successive small headers come from one read. A jump
// past the window (from one Cluster to the next) reads only what a header
// or two there need: a film's clusters are far longer than a window, so a
// whole window there would be read for a dozen bytes, and the walk of a
// large film is a read per cluster.
constexpr std::size_t window_size = 64 * 1024;
constexpr std::size_t jump_window_size = 256;

// Reads the bytes of a file or of memory, through one window.
class Bytes {
public:
    explicit Bytes(std::string_view memory) : m_memory(memory), m_size(memory.size()) {}
    Bytes(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}

    std::uint64_t size() const { return m_size; }

    // Up to `count` bytes at `offset` (fewer at the end); empty on a read
    // error too.
    std::string_view at(std::uint64_t offset, std::size_t count) {
        if (offset >= m_size) return {};
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_size - offset));
        if (m_fd < 0) return m_memory.substr(static_cast<std::size_t>(offset), count);
        if (offset < m_window_start || offset + count > m_window_start + m_window.size()) {
            const bool jump = offset > m_window_start + m_window.size() + window_size;
            const std::size_t wanted = std::max(jump ? jump_window_size : window_size, count);
            m_window.resize(wanted);
            std::size_t got = 0;
            while (got < wanted) {
                const ssize_t n = ::pread(m_fd, m_window.data() + got, wanted - got, static_cast<off_t>(offset + got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            m_window.resize(got);
            m_window_start = offset;
            if (got < count) return {};
        }
        return std::string_view(m_window).substr(static_cast<std::size_t>(offset - m_window_start), count);
    }

private:
    std::string_view m_memory{};
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::string m_window{};
    std::uint64_t m_window_start = 0;
};

struct Element {
    std::uint32_t id = 0;
    // Where the header starts, and where the data starts.
    std::uint64_t start = 0;
    std::uint64_t data = 0;
    // None when the size is unknown (all its bits set).
    std::optional<std::uint64_t> size{};

    std::uint64_t end() const { return data + *size; }
};

// The number of bytes of a variable-length integer whose first byte is
// `first`, at most `longest`; 0 when it is not one.
std::size_t vint_length(unsigned char first, std::size_t longest) {
    if (first == 0) return 0;
    const auto length = static_cast<std::size_t>(std::countl_zero(first)) + 1;
    return length <= longest ? length : 0;
}

class Walk {
public:
    explicit Walk(Bytes& bytes) : m_bytes(bytes) {}

    // The element whose header starts at `at` and must end by `end`; none
    // (and the reason set) when it does not.
    std::optional<Element> element(std::uint64_t at, std::uint64_t end) {
        if (++m_elements > most_elements) return fail("it holds too many elements");
        const std::string_view head = m_bytes.at(at, 12);
        if (head.empty()) return fail(cut_short());
        const std::size_t id_length = vint_length(static_cast<unsigned char>(head[0]), 4);
        if (id_length == 0) return fail("an element's ID is damaged");
        if (head.size() < id_length + 1) return fail(cut_short());
        const std::size_t size_length = vint_length(static_cast<unsigned char>(head[id_length]), 8);
        if (size_length == 0) return fail("an element's size is damaged");
        if (head.size() < id_length + size_length) return fail(cut_short());

        Element element{.start = at, .data = at + id_length + size_length};
        for (std::size_t i = 0; i < id_length; ++i) {
            element.id = (element.id << 8) | static_cast<unsigned char>(head[i]);
        }
        std::uint64_t size = static_cast<unsigned char>(head[id_length]) & (0xFFu >> size_length);
        bool all_ones = size == (0xFFu >> size_length);
        for (std::size_t i = 1; i < size_length; ++i) {
            const auto byte = static_cast<unsigned char>(head[id_length + i]);
            size = (size << 8) | byte;
            all_ones = all_ones && byte == 0xFF;
        }
        if (element.data > end) return fail(cut_short(element.id));
        if (!all_ones) {
            if (size > end - element.data) return fail(cut_short(element.id));
            element.size = size;
        }
        return element;
    }

    // The unsigned integer held by `element` (at most 8 bytes).
    std::optional<std::uint64_t> unsigned_value(const Element& element) {
        if (!element.size || *element.size > 8) return fail("a number in its headers is damaged");
        const std::string_view bytes = m_bytes.at(element.data, static_cast<std::size_t>(*element.size));
        if (bytes.size() != *element.size) return fail(cut_short());
        std::uint64_t value = 0;
        for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
        return value;
    }

    // The float held by `element` (4 or 8 bytes; none for an empty one).
    std::optional<double> float_value(const Element& element) {
        if (!element.size || (*element.size != 4 && *element.size != 8)) return std::nullopt;
        const auto bits = unsigned_value(element);
        if (!bits) return std::nullopt;
        if (*element.size == 4) return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*bits)));
        return std::bit_cast<double>(*bits);
    }

    std::string text_value(const Element& element, std::size_t longest) {
        if (!element.size || *element.size > longest) return {};
        std::string_view text = m_bytes.at(element.data, static_cast<std::size_t>(*element.size));
        while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
        return std::string(text);
    }

    const std::string& reason() const { return m_reason; }

    std::nullopt_t fail(std::string reason) {
        if (m_reason.empty()) m_reason = std::move(reason);
        return std::nullopt;
    }

private:
    static std::string name_of(std::uint32_t id) {
        switch (id) {
        case segment_id: return "the Segment";
        case seek_head_id: return "the SeekHead";
        case info_id: return "Info";
        case tracks_id: return "Tracks";
        case cluster_id: return "a Cluster";
        case cues_id: return "the Cues";
        case chapters_id: return "the Chapters";
        case tags_id: return "the Tags";
        case attachments_id: return "the Attachments";
        default: return "an element";
        }
    }
    static std::string cut_short(std::uint32_t id = 0) { return "it is cut short inside " + name_of(id); }

    Bytes& m_bytes;
    std::uint64_t m_elements = 0;
    std::string m_reason{};
};

// Whether `id` is that of an element that sits directly in the Segment: the
// end of a Cluster of unknown size.
bool is_top_level(std::uint32_t id) {
    switch (id) {
    case seek_head_id:
    case info_id:
    case tracks_id:
    case cluster_id:
    case cues_id:
    case chapters_id:
    case tags_id:
    case attachments_id:
    case segment_id:
    case ebml_header_id: return true;
    default: return false;
    }
}

// Visits each child of `parent` (whose data runs to `end`) in order; false
// when one is damaged or `visit` says so. Children of unknown size are
// refused: only a Cluster may have one, and it is walked apart.
template <class Visit>
bool each_child(Walk& walk, std::uint64_t start, std::uint64_t end, Visit&& visit) {
    for (std::uint64_t at = start; at < end;) {
        const auto child = walk.element(at, end);
        if (!child) return false;
        if (!child->size) return walk.fail("an element inside has no size"), false;
        if (!visit(*child)) return false;
        at = child->end();
    }
    return true;
}

// Where a Cluster of unknown size ends: at the first element that belongs
// to the Segment, or at the Segment's end.
std::optional<std::uint64_t> unsized_cluster_end(Walk& walk, const Element& cluster, std::uint64_t end) {
    for (std::uint64_t at = cluster.data; at < end;) {
        const auto child = walk.element(at, end);
        if (!child) return std::nullopt;
        if (is_top_level(child->id)) return at;
        if (!child->size) return walk.fail("a block inside a Cluster has no size");
        at = child->end();
    }
    return end;
}

// Where a top-level element of the Segment ends: at its size, or for a
// Cluster of unknown size at the next element of the Segment; none (the
// reason set, or given) for any other element of unknown size.
std::expected<std::uint64_t, std::string> element_end(Walk& walk, const Element& element, std::uint64_t segment_end) {
    if (element.size) return element.end();
    if (element.id != cluster_id) return std::unexpected(std::string("an element of the Segment has no size"));
    const auto end = unsized_cluster_end(walk, element, segment_end);
    if (!end) return std::unexpected(walk.reason());
    return *end;
}

// The EBML header and the Segment after it (past any Voids between them);
// each Void is handed to `on_void`.
struct Start {
    Element header{};
    std::string doc_type{};
    Element segment{};
};

template <class OnVoid>
std::expected<Start, std::string> read_start(Walk& walk, Bytes& bytes, OnVoid&& on_void) {
    Start start;
    const auto header = walk.element(0, bytes.size());
    if (!header || header->id != ebml_header_id) return std::unexpected(std::string("it is not a Matroska file"));
    if (!header->size || *header->size > largest_ebml_header) {
        return std::unexpected(std::string("its EBML header is damaged"));
    }
    start.header = *header;
    const bool header_read = each_child(walk, header->data, header->end(), [&](const Element& child) {
        if (child.id == doc_type_id) start.doc_type = walk.text_value(child, 64);
        return true;
    });
    if (!header_read) return std::unexpected(walk.reason());
    if (start.doc_type != "matroska" && start.doc_type != "webm") {
        return std::unexpected(std::string("it is not a Matroska file"));
    }

    // Void elements may stand between the header and the Segment.
    for (std::uint64_t at = header->end();;) {
        const auto segment = walk.element(at, bytes.size());
        if (!segment) {
            if (at >= bytes.size()) return std::unexpected(std::string("it holds no Segment"));
            return std::unexpected(walk.reason());
        }
        if (segment->id == segment_id) {
            start.segment = *segment;
            return start;
        }
        if (segment->id != void_id || !segment->size) return std::unexpected(std::string("it holds no Segment"));
        on_void(*segment);
        at = segment->end();
    }
}

std::expected<MatroskaLayout, std::string> read_layout(Bytes& bytes, const std::optional<KnownClusters>& known) {
    Walk walk(bytes);
    const auto refused = [&walk]() { return std::unexpected(walk.reason()); };
    MatroskaLayout layout;

    const auto start = read_start(walk, bytes, [](const Element&) {});
    if (!start) return std::unexpected(start.error());
    layout.doc_type = start->doc_type;
    const Element& segment = start->segment;
    layout.segment_start = segment.data;
    layout.segment_end = segment.size ? segment.end() : bytes.size();

    // Whether an element other than a Cluster came since the first Cluster.
    bool other_since_first_cluster = false;
    for (std::uint64_t at = layout.segment_start; at < layout.segment_end;) {
        const auto element = walk.element(at, layout.segment_end);
        if (!element) return refused();
        if (element->id == cluster_id) {
            layout.other_elements_among_clusters |= other_since_first_cluster;
            if (known && at == known->first && !layout.first_cluster && known->after_last > at &&
                known->after_last <= layout.segment_end) {
                layout.first_cluster = at;
                layout.after_last_cluster = known->after_last;
                layout.clusters = known->count;
                at = known->after_last;
                continue;
            }
        } else if (layout.first_cluster) {
            other_since_first_cluster = true;
        }
        const auto end = element_end(walk, *element, layout.segment_end);
        if (!end) return std::unexpected(end.error());
        const std::uint64_t next = *end;

        switch (element->id) {
        case seek_head_id:
            if (!layout.seek_head) layout.seek_head = element->start;
            break;
        case info_id: {
            if (layout.info) break;
            layout.info = element->start;
            const bool read = each_child(walk, element->data, next, [&](const Element& child) {
                if (child.id == timestamp_scale_id) {
                    const auto scale = walk.unsigned_value(child);
                    if (!scale) return false;
                    if (*scale > 0) layout.timestamp_scale_ns = *scale;
                } else if (child.id == duration_id) {
                    layout.duration_ticks = walk.float_value(child);
                } else if (child.id == title_id) {
                    layout.title = walk.text_value(child, longest_text);
                }
                return true;
            });
            if (!read) return refused();
            break;
        }
        case tracks_id: {
            if (layout.tracks) break;
            layout.tracks = element->start;
            const bool read = each_child(walk, element->data, next, [&](const Element& child) {
                if (child.id != track_entry_id) return true;
                ++layout.track_entries;
                MatroskaTrack track;
                const auto flag = [&](const Element& value, bool& into) {
                    const auto number = walk.unsigned_value(value);
                    if (number) into = *number != 0;
                    return number.has_value();
                };
                const bool entry_read = each_child(walk, child.data, child.end(), [&](const Element& value) {
                    for (const TrackFlagSpelling& spelling : track_flag_spellings) {
                        if (value.id == spelling.matroska_element) return flag(value, track.flags.*spelling.member);
                    }
                    switch (value.id) {
                    case track_type_id: {
                        const auto type = walk.unsigned_value(value);
                        if (type) track.type = *type;
                        return type.has_value();
                    }
                    case name_id: track.name = walk.text_value(value, longest_text); return true;
                    case language_id: track.language = walk.text_value(value, 64); return true;
                    case language_ietf_id: track.language_ietf = walk.text_value(value, 64); return true;
                    default: return true;
                    }
                });
                if (!entry_read) return false;
                layout.entries.push_back(std::move(track));
                return true;
            });
            if (!read) return refused();
            break;
        }
        case cluster_id:
            if (!layout.first_cluster) layout.first_cluster = element->start;
            layout.after_last_cluster = next;
            ++layout.clusters;
            break;
        case segment_id:
        case ebml_header_id: return std::unexpected(std::string("its Segment is damaged"));
        default: break;
        }
        at = next;
    }
    return layout;
}

// ---- The parts a header editor finds ----

constexpr std::uint32_t seek_id = 0x4DBB;
constexpr std::uint32_t seek_id_id = 0x53AB;
constexpr std::uint32_t seek_position_id = 0x53AC;
// SeekHeads followed from one another, and elements walked after the
// media, past which the file is walked whole instead (no film has more).
constexpr std::size_t most_seek_heads = 16;
constexpr std::size_t most_tail_elements = 4096;

// The elements a SeekHead points to: their IDs and where it says each
// starts. Entries that can't be read are passed over, as a header editor
// passes over them.
std::vector<std::pair<std::uint32_t, std::uint64_t>> seek_entries(Walk& walk, const Element& seek_head,
                                                                  std::uint64_t segment_start) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> entries;
    (void)each_child(walk, seek_head.data, seek_head.end(), [&](const Element& entry) {
        if (entry.id != seek_id) return true;
        std::optional<std::uint64_t> id;
        std::optional<std::uint64_t> position;
        (void)each_child(walk, entry.data, entry.end(), [&](const Element& value) {
            if (value.id == seek_id_id) id = walk.unsigned_value(value);
            if (value.id == seek_position_id) position = walk.unsigned_value(value);
            return true;
        });
        if (id && position && *id <= 0xFFFFFFFFu &&
            *position <= std::numeric_limits<std::uint64_t>::max() - segment_start) {
            entries.emplace_back(static_cast<std::uint32_t>(*id), segment_start + *position);
        }
        return true;
    });
    return entries;
}

MatroskaElement placed(const Element& element) { return {element.id, element.start, element.end()}; }

// The elements from `from` to `end`, none of them a Cluster, appended to
// `into`; false when one is a Cluster, has no size or can't be read.
bool walk_after_media(Walk& walk, std::uint64_t from, std::uint64_t end, std::vector<MatroskaElement>& into) {
    for (std::uint64_t at = from; at < end;) {
        if (into.size() >= most_tail_elements) return false;
        const auto element = walk.element(at, end);
        if (!element || !element->size || element->id == cluster_id) return false;
        into.push_back(placed(*element));
        at = element->end();
    }
    return true;
}

std::expected<MatroskaParts, std::string> read_parts(Bytes& bytes) {
    Walk walk(bytes);
    const auto refused = [&walk]() { return std::unexpected(walk.reason()); };
    MatroskaParts parts{.size = bytes.size()};

    std::vector<MatroskaElement> voids;
    const auto start = read_start(walk, bytes, [&](const Element& element) { voids.push_back(placed(element)); });
    if (!start) return std::unexpected(start.error());
    const Element& segment = start->segment;
    parts.segment_start = segment.data;
    parts.segment_end = segment.size ? segment.end() : bytes.size();
    parts.head.push_back(placed(start->header));
    parts.head.insert(parts.head.end(), voids.begin(), voids.end());
    parts.head.push_back({segment_id, segment.start, segment.data});

    // The head: every element up to the first Cluster, the SeekHeads' entries
    // gathered on the way.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> sought;
    std::vector<std::uint64_t> seek_heads_read;
    std::optional<std::uint64_t> first_cluster;
    for (std::uint64_t at = parts.segment_start; at < parts.segment_end;) {
        const auto element = walk.element(at, parts.segment_end);
        if (!element) return refused();
        if (element->id == cluster_id) {
            first_cluster = at;
            break;
        }
        if (!element->size) return std::unexpected(std::string("an element of the Segment has no size"));
        if (element->id == segment_id || element->id == ebml_header_id) {
            return std::unexpected(std::string("its Segment is damaged"));
        }
        if (element->id == seek_head_id) {
            seek_heads_read.push_back(at);
            for (const auto& entry : seek_entries(walk, *element, parts.segment_start)) sought.push_back(entry);
        }
        parts.head.push_back(placed(*element));
        at = element->end();
    }
    if (!first_cluster) return std::unexpected(std::string("it holds no Cluster"));
    parts.first_cluster = *first_cluster;

    // Without a SeekHead a header editor walks the whole file, so it knows
    // every element among the clusters; so must this. With one, it knows
    // what the head holds and what the SeekHeads point to: the first of
    // those past the clusters is where the media ends.
    std::optional<std::uint64_t> media_end;
    if (!seek_heads_read.empty()) {
        Walk probe(bytes);
        for (std::size_t i = 0; i < sought.size(); ++i) {
            const auto [id, position] = sought[i];
            if (position <= parts.first_cluster || position >= parts.segment_end) continue;
            // An entry that points where its element isn't is passed over.
            const auto element = probe.element(position, parts.segment_end);
            if (!element || element->id != id || !element->size) continue;
            if (id == seek_head_id && std::ranges::find(seek_heads_read, position) == seek_heads_read.end() &&
                seek_heads_read.size() < most_seek_heads) {
                seek_heads_read.push_back(position);
                for (const auto& entry : seek_entries(probe, *element, parts.segment_start)) sought.push_back(entry);
            }
            media_end = std::min(media_end.value_or(position), position);
        }
        if (!media_end) media_end = parts.segment_end;
        if (!walk_after_media(walk, *media_end, parts.segment_end, parts.tail)) {
            // A Cluster after an element the SeekHeads know of: they lie among
            // the clusters, and the whole file is walked.
            parts.tail.clear();
            media_end.reset();
        }
    }
    if (!media_end) {
        parts.clusters_walked = true;
        bool other_since_first_cluster = false;
        std::vector<MatroskaElement> others;
        for (std::uint64_t at = parts.first_cluster; at < parts.segment_end;) {
            const auto element = walk.element(at, parts.segment_end);
            if (!element) return refused();
            const auto end = element_end(walk, *element, parts.segment_end);
            if (!end) return std::unexpected(end.error());
            const std::uint64_t next = *end;
            if (element->id == cluster_id) {
                ++parts.clusters;
                parts.other_elements_among_clusters |= other_since_first_cluster;
                media_end = next;
                others.clear();
            } else if (element->id == segment_id || element->id == ebml_header_id) {
                return std::unexpected(std::string("its Segment is damaged"));
            } else {
                other_since_first_cluster = true;
                others.push_back({element->id, element->start, next});
            }
            at = next;
        }
        parts.tail = std::move(others);
    }
    parts.media_end = *media_end;
    // Bytes past the Segment's end, as one piece.
    if (parts.segment_end < parts.size) parts.tail.push_back({0, parts.segment_end, parts.size});
    return parts;
}

}  // namespace ebml
}  // namespace

std::optional<std::int64_t> MatroskaLayout::duration_ms() const {
    if (!duration_ticks || !std::isfinite(*duration_ticks) || *duration_ticks < 0) return std::nullopt;
    const double ms = *duration_ticks * static_cast<double>(timestamp_scale_ns) / 1e6;
    // Past a thousand years it is no file's length.
    if (!std::isfinite(ms) || ms > 3.2e13) return std::nullopt;
    return static_cast<std::int64_t>(ms);
}

namespace {

std::expected<MatroskaLayout, std::string> read_file_layout(const std::filesystem::path& path,
                                                            const std::optional<KnownClusters>& known) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("it can't be opened"));
    struct stat info {};
    std::expected<MatroskaLayout, std::string> layout = std::unexpected(std::string("it can't be read"));
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        ebml::Bytes bytes(fd, static_cast<std::uint64_t>(info.st_size));
        layout = ebml::read_layout(bytes, known);
    }
    ::close(fd);
    return layout;
}

}  // namespace

std::expected<MatroskaLayout, std::string> read_matroska_layout(const std::filesystem::path& path) {
    return read_file_layout(path, std::nullopt);
}

std::expected<MatroskaLayout, std::string> read_matroska_layout(const std::filesystem::path& path,
                                                                const KnownClusters& known) {
    return read_file_layout(path, known);
}

std::expected<MatroskaLayout, std::string> read_matroska_layout_of(std::string_view bytes) {
    ebml::Bytes memory(bytes);
    return ebml::read_layout(memory, std::nullopt);
}

std::expected<MatroskaParts, std::string> read_matroska_parts(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("it can't be opened"));
    struct stat info {};
    std::expected<MatroskaParts, std::string> parts = std::unexpected(std::string("it can't be read"));
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        ebml::Bytes bytes(fd, static_cast<std::uint64_t>(info.st_size));
        parts = ebml::read_parts(bytes);
    }
    ::close(fd);
    return parts;
}

std::expected<MatroskaParts, std::string> read_matroska_parts_of(std::string_view bytes) {
    ebml::Bytes memory(bytes);
    return ebml::read_parts(memory);
}

}  // namespace qb::media
