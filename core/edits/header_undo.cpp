#include "core/edits/header_undo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/edits/file_identity.h"
#include "core/log/diagnostics_log.h"
#include "core/media/matroska_layout.h"
#include "core/platform/data_dir.h"
#include "core/platform/os_error.h"
#include "core/support/file_display_name.h"
#include "core/support/hex_text.h"
#include "core/support/json_reader.h"
#include "core/support/json_writer.h"
#include "core/utf8/utf8.h"

namespace qb::edits {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view folder_name = "header_edits";
constexpr std::string_view record_suffix = ".undo";
constexpr std::string_view kept_suffix = ".kept";
// A record begins with its magic and a header line and ends with its
// trailer: the end marker and a hash of everything before it. The trailer
// is written last, so a record without one was cut short while it was
// saved, before its edit began. Records of the second form saved the whole
// head (everything before the first Cluster) and the whole tail (after the
// last): a build may have left one behind, and it still rolls back.
constexpr std::string_view magic = "QuillBarrow header undo 3\n";
constexpr std::string_view second_magic = "QuillBarrow header undo 2\n";
constexpr std::string_view magic_start = "QuillBarrow header undo ";
constexpr std::string_view end_marker = "QuillBarrow header undo end ";
constexpr std::size_t trailer_length = end_marker.size() + 16 + 1;
// The header line of a record is far shorter (a path and some numbers).
constexpr std::size_t longest_header = 64 * 1024;
// The bytes compared of each part an edit never writes before a record is
// applied: this many ranges spread over it, each this long.
constexpr int sample_count = 5;
constexpr std::uint64_t sample_length = 4096;
// An edit moves header elements to the end of the file: the file may grow
// by the size of what was saved and a little more, never by more.
constexpr std::uint64_t growth_margin = 16 * 1024 * 1024;
constexpr std::size_t copy_block = 1024 * 1024;

using Sample = KeptSample;

// What a record says of its file; the saved bytes follow its header, part
// after part.
struct Record {
    fs::path path{};
    // Where the file goes once its edit is whole; empty when it stays.
    fs::path moved_to{};
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t born_ns = 0;
    std::int64_t modified_s = 0;
    std::int64_t modified_ns = 0;
    // The file's length.
    std::uint64_t size = 0;
    std::vector<ByteRange> saved{};
    std::vector<KeptPart> kept{};
    std::vector<Sample> samples{};
    // Of the record's bytes up to the end of the saved ones; `trailer`
    // bytes follow those.
    std::uint64_t saved_hash = 0;
    std::uint64_t trailer = trailer_length;
    // What the edit was to write; none for a record made before that was
    // saved, or of an edit not read as one.
    std::optional<PlannedHeaderEdit> planned{};

    std::uint64_t saved_bytes() const {
        std::uint64_t bytes = 0;
        for (const auto& part : saved) bytes += part.length;
        return bytes;
    }
    // The least length the edit leaves the file: it never cuts off a part it
    // does not write.
    std::uint64_t least_size() const { return kept.empty() ? 0 : kept.back().range.end(); }
    HeaderSpans spans() const { return {.size = size, .saved = saved, .kept = kept}; }
};

// FNV-1a, 64 bits: enough to tell bytes changed by accident or by another
// program from the ones saved.
class Hash {
public:
    void add(std::string_view bytes) {
        for (const unsigned char byte : bytes) {
            m_value ^= byte;
            m_value *= 0x100000001B3ull;
        }
    }
    std::uint64_t value() const { return m_value; }

private:
    std::uint64_t m_value = 0xCBF29CE484222325ull;
};

// Reads exactly `count` bytes at `offset`; fails with errno set (EIO for a
// file that ends sooner).
bool read_at(int fd, std::uint64_t offset, std::size_t count, std::string& into) {
    into.resize(count);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, into.data() + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_at(int fd, std::uint64_t offset, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Feeds `length` bytes of `fd` from `offset` to `sink` a block at a time;
// false (errno set) when they can't be read.
template <typename Sink>
bool each_block(int fd, std::uint64_t offset, std::uint64_t length, Sink&& sink) {
    std::string block;
    for (std::uint64_t done = 0; done < length;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(copy_block, length - done));
        if (!read_at(fd, offset + done, count, block)) return false;
        if (!sink(offset + done, std::string_view(block))) return false;
        done += count;
    }
    return true;
}

// The ranges compared of a part an edit never writes: spread from its
// start (its header among them) to its end.
std::vector<ByteRange> sample_ranges(const ByteRange& part) {
    std::vector<ByteRange> ranges;
    const std::uint64_t length = std::min(sample_length, part.length);
    if (length == 0) return ranges;
    for (int i = 0; i < sample_count; ++i) {
        const std::uint64_t offset = part.offset + (part.length - length) * static_cast<std::uint64_t>(i) /
                                                       static_cast<std::uint64_t>(sample_count - 1);
        if (!ranges.empty() && ranges.back().offset == offset) continue;
        ranges.push_back({offset, length});
    }
    return ranges;
}

std::optional<std::uint64_t> hash_of_range(int fd, std::uint64_t offset, std::uint64_t length) {
    Hash hash;
    const bool read = each_block(fd, offset, length, [&](std::uint64_t, std::string_view bytes) {
        hash.add(bytes);
        return true;
    });
    if (!read) return std::nullopt;
    return hash.value();
}

// The hashes of `ranges` of the file open as `fd`, asked of the disk all at
// once first: a film not opened for a while is read in one wait, not one a
// range. None when one can't be read.
std::optional<std::vector<std::uint64_t>> hashes_of_ranges(int fd, const std::vector<ByteRange>& ranges) {
    for (const auto& range : ranges) {
        (void)::posix_fadvise(fd, static_cast<off_t>(range.offset), static_cast<off_t>(range.length),
                              POSIX_FADV_WILLNEED);
    }
    std::vector<std::uint64_t> hashes;
    for (const auto& range : ranges) {
        const auto hash = hash_of_range(fd, range.offset, range.length);
        if (!hash) return std::nullopt;
        hashes.push_back(*hash);
    }
    return hashes;
}

// The saved bytes of the file open as `fd`, fed to `sink` part after part.
template <typename Sink>
bool each_saved_block(int fd, const std::vector<ByteRange>& saved, Sink&& sink) {
    return std::ranges::all_of(saved,
                               [&](const ByteRange& part) { return each_block(fd, part.offset, part.length, sink); });
}

nlohmann::json ranges_json(const std::vector<ByteRange>& ranges) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& range : ranges) list.push_back({range.offset, range.length});
    return list;
}

std::string header_text(const Record& record) {
    nlohmann::json samples = nlohmann::json::array();
    for (const auto& sample : record.samples) samples.push_back({sample.offset, sample.length, sample.hash});
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& part : record.kept) kept.push_back({part.id, part.range.offset, part.range.length});
    nlohmann::json header = {
        {"device", record.device},
        {"inode", record.inode},
        {"born_ns", static_cast<std::uint64_t>(std::max<std::int64_t>(record.born_ns, 0))},
        {"modified_s", static_cast<std::uint64_t>(std::max<std::int64_t>(record.modified_s, 0))},
        {"modified_ns", static_cast<std::uint64_t>(std::max<std::int64_t>(record.modified_ns, 0))},
        {"size", record.size},
        {"saved", ranges_json(record.saved)},
        {"kept", std::move(kept)},
        {"samples", std::move(samples)},
    };
    const auto put_path = [&header](const char* name, const fs::path& value) {
        if (utf8::is_valid_utf8(value.native())) {
            header[name] = value.native();
        } else {
            header[std::string(name) + "_hex"] = support::hex_of(value.native());
        }
    };
    put_path("path", record.path);
    if (!record.moved_to.empty()) put_path("moved_to", record.moved_to);
    if (record.planned) header["planned"] = planned_header_edit_json(*record.planned);
    return std::string(magic) + support::to_json_text(header, support::JsonStyle::Compact) + "\n";
}

// The unsigned numbers of a JSON array of `count`; none for anything else.
std::optional<std::vector<std::uint64_t>> unsigned_items(const nlohmann::json& item, std::size_t count) {
    if (!item.is_array() || item.size() != count) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto& number : item) {
        if (!number.is_number_unsigned()) return std::nullopt;
        numbers.push_back(number.get<std::uint64_t>());
    }
    return numbers;
}

std::string trailer_of(std::uint64_t hash) {
    std::string trailer(end_marker);
    for (int shift = 60; shift >= 0; shift -= 4) trailer += "0123456789abcdef"[(hash >> shift) & 15];
    return trailer + "\n";
}

// The hash the trailer of the record open as `fd` holds; none when it
// ends in anything else.
std::optional<std::uint64_t> trailer_hash(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) < magic.size() + trailer_length) {
        return std::nullopt;
    }
    std::string trailer;
    if (!read_at(fd, static_cast<std::uint64_t>(info.st_size) - trailer_length, trailer_length, trailer)) {
        return std::nullopt;
    }
    if (!trailer.starts_with(end_marker) || trailer.back() != '\n') return std::nullopt;
    const auto digits = support::bytes_of_hex(std::string_view(trailer).substr(end_marker.size(), 16));
    if (!digits || digits->size() != 8) return std::nullopt;
    std::uint64_t hash = 0;
    for (const unsigned char byte : *digits) hash = (hash << 8) | byte;
    return hash;
}

// Whether the record open as `fd` was cut short while it was being saved:
// it holds no more than a start of a magic, or a magic and no trailer. Its
// edit never began: the tool writes only once the whole record is flushed.
bool cut_short_while_saving(int fd) {
    std::string start(magic.size(), '\0');
    const ssize_t n = ::pread(fd, start.data(), start.size(), 0);
    if (n < 0) return false;
    start.resize(static_cast<std::size_t>(n));
    if (start.size() < magic_start.size()) return magic_start.starts_with(start);
    if (!magic.starts_with(start) && !second_magic.starts_with(start)) return false;
    return start.size() < magic.size() || !trailer_hash(fd);
}

// Whether `ranges` lie in order, apart and within `size`.
bool in_order_within(const std::vector<ByteRange>& ranges, std::uint64_t size) {
    std::uint64_t at = 0;
    for (const auto& range : ranges) {
        if (range.length == 0 || range.offset < at || range.offset > size || range.length > size - range.offset) {
            return false;
        }
        at = range.end();
    }
    return true;
}

// The record in the file open as `fd`, and where its saved bytes begin;
// none for anything else (a damaged or foreign file).
std::optional<std::pair<Record, std::uint64_t>> read_record(int fd) {
    std::string start(longest_header, '\0');
    const ssize_t n = ::pread(fd, start.data(), start.size(), 0);
    if (n <= 0) return std::nullopt;
    start.resize(static_cast<std::size_t>(n));
    static_assert(magic.size() == second_magic.size());
    const bool second_form = start.starts_with(second_magic);
    if (!second_form && !start.starts_with(magic)) return std::nullopt;
    const std::size_t end = start.find('\n', magic.size());
    if (end == std::string::npos) return std::nullopt;
    const auto parsed = support::parse_json(std::string_view(start).substr(magic.size(), end - magic.size()));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& header = *parsed;

    Record record;
    const auto path_of = [&header](const std::string& name) -> std::optional<fs::path> {
        if (const auto text = header.find(name); text != header.end() && text->is_string()) {
            return fs::path(text->get<std::string>());
        }
        if (const auto hex = header.find(name + "_hex"); hex != header.end() && hex->is_string()) {
            auto bytes = support::bytes_of_hex(hex->get<std::string>());
            if (bytes) return fs::path(*bytes);
        }
        return std::nullopt;
    };
    record.path = path_of("path").value_or(fs::path());
    record.moved_to = path_of("moved_to").value_or(fs::path());
    const auto device = unsigned_field(header, "device");
    const auto inode = unsigned_field(header, "inode");
    const auto born = unsigned_field(header, "born_ns");
    const auto modified_s = unsigned_field(header, "modified_s");
    const auto modified_ns = unsigned_field(header, "modified_ns");
    const auto size = unsigned_field(header, "size");
    const auto saved_hash = trailer_hash(fd);
    if (record.path.empty() || !record.path.is_absolute() || !device || !inode || !born || !modified_s ||
        !modified_ns || !size || !saved_hash || *modified_ns >= 1'000'000'000) {
        return std::nullopt;
    }
    record.device = *device;
    record.inode = *inode;
    record.born_ns = static_cast<std::int64_t>(*born);
    record.modified_s = static_cast<std::int64_t>(*modified_s);
    record.modified_ns = static_cast<std::int64_t>(*modified_ns);
    record.size = *size;
    record.saved_hash = *saved_hash;

    if (second_form) {
        // The head and the tail saved, the clusters between them kept.
        const auto head_end = unsigned_field(header, "head_end");
        const auto tail_start = unsigned_field(header, "tail_start");
        if (!head_end || !tail_start || *head_end == 0 || *head_end >= *tail_start || *tail_start > *size) {
            return std::nullopt;
        }
        record.saved.push_back({0, *head_end});
        if (*tail_start < *size) record.saved.push_back({*tail_start, *size - *tail_start});
        record.kept.push_back({media::matroska_id::cluster, {*head_end, *tail_start - *head_end}});
    } else {
        const auto saved = header.find("saved");
        const auto kept = header.find("kept");
        if (saved == header.end() || !saved->is_array() || kept == header.end() || !kept->is_array()) {
            return std::nullopt;
        }
        for (const auto& item : *saved) {
            const auto numbers = unsigned_items(item, 2);
            if (!numbers) return std::nullopt;
            record.saved.push_back({(*numbers)[0], (*numbers)[1]});
        }
        for (const auto& item : *kept) {
            const auto numbers = unsigned_items(item, 3);
            if (!numbers || (*numbers)[0] > 0xFFFFFFFFu) return std::nullopt;
            record.kept.push_back({static_cast<std::uint32_t>((*numbers)[0]), {(*numbers)[1], (*numbers)[2]}});
        }
        std::vector<ByteRange> kept_ranges;
        for (const auto& part : record.kept) kept_ranges.push_back(part.range);
        if (record.saved.empty() || record.saved.front().offset != 0 || record.kept.empty() ||
            !in_order_within(record.saved, *size) || !in_order_within(kept_ranges, *size)) {
            return std::nullopt;
        }
        // Nothing both saved and kept.
        for (const auto& part : record.kept) {
            for (const auto& range : record.saved) {
                if (part.range.offset < range.end() && range.offset < part.range.end()) return std::nullopt;
            }
        }
    }
    if (const auto planned = header.find("planned"); planned != header.end()) {
        record.planned = planned_header_edit_from_json(*planned);
        if (!record.planned) return std::nullopt;
    }
    const auto samples = header.find("samples");
    if (samples == header.end() || !samples->is_array()) return std::nullopt;
    for (const auto& item : *samples) {
        const auto numbers = unsigned_items(item, 3);
        if (!numbers) return std::nullopt;
        const Sample sample{.offset = (*numbers)[0], .length = (*numbers)[1], .hash = (*numbers)[2]};
        // Each within a kept part.
        const bool within = std::ranges::any_of(record.kept, [&](const KeptPart& part) {
            return sample.offset >= part.range.offset && sample.length <= part.range.end() - sample.offset;
        });
        if (!within) return std::nullopt;
        record.samples.push_back(sample);
    }
    return std::pair{std::move(record), static_cast<std::uint64_t>(end + 1)};
}

// How a roll-back ended.
enum class Undone {
    // The saved bytes are back in the file.
    Restored,
    // The file already held them: nothing was written.
    Unchanged,
    // The file is not the one the record was made from, or the record is
    // damaged: it is left alone for good.
    NotThatFile,
    // The very file, changed since in a way no interrupted edit could
    // have: left as it is, for good.
    ChangedLater,
    // Nothing has the file's name any more.
    Gone,
    // It could not be done now (the file can't be opened or written): the
    // record stays, to be tried again.
    Failed,
};

struct RollBack {
    Undone how = Undone::Restored;
    std::string reason{};
};

// Why a file can't be reached now, in the product's words; a passing
// fault as far as the record goes.
std::string passing_reason(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return "it is read-only to QuillBarrow (" + platform::os_error_text(error) + ")";
    case EROFS: return "the disk that holds it is read-only (" + platform::os_error_text(error) + ")";
    case EIO: return "the disk that holds it reported an error (" + platform::os_error_text(error) + ")";
    case EBUSY:
    case ETXTBSY: return "it is in use (" + platform::os_error_text(error) + ")";
    case ENOSPC:
    case EDQUOT: return "the disk that holds it is full (" + platform::os_error_text(error) + ")";
    default: return "it can't be reached (" + platform::os_error_text(error) + ")";
    }
}

RollBack passing_failure(int error) { return {Undone::Failed, passing_reason(error)}; }

// The record's file, opened for reading; or how the roll-back ends when it
// can't be.
std::expected<support::UniqueFd, RollBack> open_recorded_file(const Record& record) {
    support::UniqueFd video{::open(record.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (video) return video;
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::unexpected(RollBack{Undone::Gone, "it is no longer there"});
    // A symbolic link has its name now.
    if (error == ELOOP) return std::unexpected(RollBack{Undone::NotThatFile, "another file has its name now"});
    return std::unexpected(passing_failure(error));
}

// Why sampled bytes of `part` differ: what changed, and whether that makes
// the file another one (its video and audio) or the same one changed by
// another program (what no header edit writes).
RollBack changed_part(const KeptPart& part) {
    switch (part.id) {
    case media::matroska_id::cues: return {Undone::ChangedLater, "its cues changed, which the edit does not write"};
    case media::matroska_id::attachments:
        return {Undone::ChangedLater, "its attachments changed, which the edit does not write"};
    default: return {Undone::NotThatFile, "its video and audio have changed since the edit began"};
    }
}

// The kept part a sample lies in.
const KeptPart& part_of(const Record& record, const Sample& sample) {
    for (const auto& part : record.kept) {
        if (sample.offset >= part.range.offset && sample.offset < part.range.end()) return part;
    }
    return record.kept.front();
}

// Whether the file open as `fd` is the one the record was made from, the
// edit's changes aside: the same device, inode and birth time (a file
// system that keeps birth times keeps one for it), a length the edit could
// give it and what it never writes as it was. How the roll-back ends when
// it is not; a read that fails is a passing fault.
std::optional<RollBack> mismatch(const Record& record, int fd) {
    const auto other = [](std::string reason) { return RollBack{Undone::NotThatFile, std::move(reason)}; };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return passing_failure(errno);
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_dev) != record.device ||
        static_cast<std::uint64_t>(info.st_ino) != record.inode || birth_ns(fd, "", AT_EMPTY_PATH) != record.born_ns) {
        return other("another file has its name now");
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size < record.least_size() || size > record.size + record.saved_bytes() + growth_margin) {
        return other("its length has changed more than an edit of its headers could change it");
    }
    std::vector<ByteRange> ranges;
    for (const auto& sample : record.samples) ranges.push_back({sample.offset, sample.length});
    const auto hashes = hashes_of_ranges(fd, ranges);
    if (!hashes) return passing_failure(errno);
    for (std::size_t i = 0; i < record.samples.size(); ++i) {
        if ((*hashes)[i] != record.samples[i].hash) return changed_part(part_of(record, record.samples[i]));
    }
    return std::nullopt;
}

// Whether to judge a file before it is put back: at start-up the file may
// have been changed by someone else since its edit was cut short; at once,
// the edit has only just ended.
enum class Judge { AtStart, AtOnce };

// Reads the file as it was before its edit, from the record's saved bytes.
ByteReader saved_bytes_reader(const Record& record, int record_fd, std::uint64_t bytes_at) {
    return [&record, record_fd, bytes_at](std::uint64_t offset, std::size_t count) -> std::optional<std::string> {
        std::uint64_t at = bytes_at;
        for (const auto& part : record.saved) {
            if (offset >= part.offset && offset < part.end()) {
                if (count > part.end() - offset) return std::nullopt;
                std::string bytes;
                if (!read_at(record_fd, at + (offset - part.offset), count, bytes)) return std::nullopt;
                return bytes;
            }
            at += part.length;
        }
        return std::nullopt;
    };
}

ByteReader file_reader(int fd) {
    return [fd](std::uint64_t offset, std::size_t count) -> std::optional<std::string> {
        std::string bytes;
        if (!read_at(fd, offset, count, bytes)) return std::nullopt;
        return bytes;
    };
}

// Whether the file open as `fd` already holds the record's saved bytes and
// length: its edit wrote nothing (or nothing is left of what it wrote).
bool holds_saved_bytes(const Record& record, int record_fd, std::uint64_t bytes_at, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != record.size) return false;
    std::string saved;
    std::string now;
    std::uint64_t from = bytes_at;
    return std::ranges::all_of(record.saved, [&](const ByteRange& part) {
        for (std::uint64_t done = 0; done < part.length;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(copy_block, part.length - done));
            if (!read_at(record_fd, from, count, saved) || !read_at(fd, part.offset + done, count, now) ||
                saved != now) {
                return false;
            }
            from += count;
            done += count;
        }
        return true;
    });
}

// Puts the saved bytes of the record open as `record_fd` (beginning at
// `bytes_at`) back into its file. The file is identified first, before a
// byte of the record is hashed; at start-up it is then judged by what its
// edit could have made of it.
RollBack restore(const Record& record, int record_fd, std::uint64_t bytes_at, Judge judge) {
    struct stat saved {};
    const std::uint64_t saved_end = bytes_at + record.saved_bytes();
    if (::fstat(record_fd, &saved) != 0) return passing_failure(errno);
    if (static_cast<std::uint64_t>(saved.st_size) != saved_end + record.trailer) {
        return {Undone::NotThatFile, "the record of its headers is cut short"};
    }
    auto opened = open_recorded_file(record);
    if (!opened) return opened.error();
    const support::UniqueFd video = std::move(*opened);
    if (auto other = mismatch(record, video.get())) return std::move(*other);

    Hash check;
    const bool read = each_block(record_fd, 0, saved_end, [&](std::uint64_t, std::string_view bytes) {
        check.add(bytes);
        return true;
    });
    if (!read) return passing_failure(errno);
    if (check.value() != record.saved_hash) return {Undone::NotThatFile, "the record of its headers is damaged"};

    if (judge == Judge::AtStart) {
        struct stat now {};
        if (::fstat(video.get(), &now) != 0) return passing_failure(errno);
        const FileBefore before{
            .bytes = saved_bytes_reader(record, record_fd, bytes_at), .size = record.size, .saved = record.saved};
        if (auto changed = change_no_edit_made(before, file_reader(video.get()),
                                               static_cast<std::uint64_t>(now.st_size), record.planned)) {
            return {Undone::ChangedLater, std::move(*changed)};
        }
    }

    const std::array<timespec, 2> times{timespec{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                        timespec{.tv_sec = record.modified_s, .tv_nsec = record.modified_ns}};
    if (holds_saved_bytes(record, record_fd, bytes_at, video.get())) {
        // Its last-write time too, where this process may set it.
        (void)::futimens(video.get(), times.data());
        return {Undone::Unchanged, {}};
    }

    support::UniqueFd writable{::open(record.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)};
    if (!writable) {
        if (errno == ENOENT) return {Undone::Gone, "it is no longer there"};
        return passing_failure(errno);
    }
    struct stat same {};
    if (::fstat(writable.get(), &same) != 0) return passing_failure(errno);
    if (static_cast<std::uint64_t>(same.st_dev) != record.device ||
        static_cast<std::uint64_t>(same.st_ino) != record.inode) {
        return {Undone::NotThatFile, "another file has its name now"};
    }
    const auto fail = [] { return passing_failure(errno); };
    if (::ftruncate(writable.get(), static_cast<off_t>(record.size)) != 0) return fail();
    // Each saved part back where it was, in the record's order.
    std::uint64_t from = bytes_at;
    for (const auto& part : record.saved) {
        const bool written = each_block(record_fd, from, part.length, [&](std::uint64_t at, std::string_view bytes) {
            return write_at(writable.get(), part.offset + (at - from), bytes);
        });
        if (!written) return fail();
        from += part.length;
    }
    if (::futimens(writable.get(), times.data()) != 0) return fail();
    if (::fsync(writable.get()) != 0) return fail();
    return {};
}

// Whether the record's file is gone from its name and sits at the name its
// edit moves it to, the very file: the move comes only after the edit was
// checked whole and flushed.
bool moved_whole(const Record& record) {
    struct stat info {};
    if (record.moved_to.empty() || ::lstat(record.path.c_str(), &info) == 0 || errno != ENOENT) return false;
    support::UniqueFd moved{::open(record.moved_to.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (!moved || ::fstat(moved.get(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_dev) == record.device &&
           static_cast<std::uint64_t>(info.st_ino) == record.inode &&
           birth_ns(moved.get(), "", AT_EMPTY_PATH) == record.born_ns;
}

bool lock_now(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void flush_folder_quietly(const fs::path& folder) { (void)support::flush_folder(folder); }

fs::path kept_path(const fs::path& record) { return fs::path(record.native() + std::string(kept_suffix)); }

void keep_aside(const fs::path& record) {
    if (::rename(record.c_str(), kept_path(record).c_str()) == 0) flush_folder_quietly(record.parent_path());
}

std::string record_id() {
    std::random_device random;
    const std::uint64_t value = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    std::string id;
    for (int shift = 60; shift >= 0; shift -= 4) id += "0123456789abcdef"[(value >> shift) & 15];
    return id;
}

std::string save_failure(int error) {
    if (error == ENOSPC || error == EDQUOT) return std::string(no_room_for_undo_text);
    return "could not save the file's headers before editing it: " + platform::os_error_text(error);
}

// The folder of the records, opened once and never through a symbolic
// link: every record in it is opened, renamed and deleted by its name there.
class RecordFolder {
public:
    // Fails with errno: ELOOP or ENOTDIR for a folder that is a symbolic
    // link or no folder.
    static std::expected<RecordFolder, int> open(const fs::path& folder) {
        support::UniqueFd fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (!fd) return std::unexpected(errno);
        return RecordFolder(folder, std::move(fd));
    }

    const fs::path& path() const { return m_path; }

    int create(const std::string& name) const {
        return ::openat(m_fd.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    int open_record(const std::string& name) const {
        return ::openat(m_fd.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    bool flush() const { return ::fsync(m_fd.get()) == 0; }
    void keep_aside(const std::string& name) const {
        if (::renameat(m_fd.get(), name.c_str(), m_fd.get(), (name + std::string(kept_suffix)).c_str()) == 0) {
            (void)flush();
        }
    }
    void remove(const std::string& name) const {
        if (::unlinkat(m_fd.get(), name.c_str(), 0) == 0) (void)flush();
    }
    void remove_quietly(const std::string& name) const { ::unlinkat(m_fd.get(), name.c_str(), 0); }

    // The names in it, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        const int copy = ::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return names;
        DIR* dir = ::fdopendir(copy);
        if (dir == nullptr) {
            ::close(copy);
            return names;
        }
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    RecordFolder(fs::path path, support::UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}
    fs::path m_path;
    support::UniqueFd m_fd;
};

// The refusal of a records folder that is not a folder of its own, logged.
std::string refused_folder_text(const fs::path& folder, int error) {
    const std::string shown = support::file_display_name(folder.native());
    if (error == ELOOP || error == ENOTDIR) {
        log::log_line(log::Level::Warn, "the folder of header edit records " + shown +
                                            " is a symbolic link or no folder: it is not followed");
        return "QuillBarrow's folder for the copies of headers it keeps while it edits them (" + shown +
               ") is not a folder of its own, so the file was left as it was.";
    }
    return save_failure(error);
}

}  // namespace

std::uint64_t HeaderSpans::saved_bytes() const {
    std::uint64_t bytes = 0;
    for (const auto& part : saved) bytes += part.length;
    return bytes;
}

std::expected<HeaderSpans, std::string> header_spans(const fs::path& video) {
    const auto parts = media::read_matroska_parts(video);
    if (!parts) return std::unexpected(parts.error());
    if (parts->other_elements_among_clusters) {
        return std::unexpected(std::string("elements other than clusters lie among its clusters"));
    }
    HeaderSpans spans{.size = parts->size,
                      .clusters = {.first = parts->first_cluster,
                                   .after_last = parts->media_end,
                                   .count = parts->clusters_walked ? parts->clusters : 0}};
    // Each element saved, or kept and sampled; what touches is saved as one.
    const auto place = [&spans](const media::MatroskaElement& element) {
        if (element.end == element.start) return;
        const ByteRange range{element.start, element.end - element.start};
        if (element.id == media::matroska_id::cues || element.id == media::matroska_id::attachments) {
            spans.kept.push_back({element.id, range});
        } else if (!spans.saved.empty() && spans.saved.back().end() == range.offset) {
            spans.saved.back().length += range.length;
        } else {
            spans.saved.push_back(range);
        }
    };
    for (const auto& element : parts->head) place(element);
    spans.kept.push_back(
        {media::matroska_id::cluster, {parts->first_cluster, parts->media_end - parts->first_cluster}});
    for (const auto& element : parts->tail) place(element);
    return spans;
}

std::optional<fs::path> header_undo_folder() {
    const auto folder = platform::app_data_dir();
    if (!folder) return std::nullopt;
    const fs::path records = *folder / folder_name;
    // A folder that is not a folder of its own is never followed.
    struct stat info {};
    if (::lstat(records.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) return std::nullopt;
    return records;
}

std::expected<HeaderUndo, std::string> HeaderUndo::save(const fs::path& video, const HeaderSpans& spans,
                                                        const std::optional<PlannedHeaderEdit>& planned,
                                                        const fs::path& moving_to) {
    const auto data = platform::create_app_data_dir();
    if (!data) return std::unexpected(std::string("the data folder could not be made"));
    const fs::path folder = *data / folder_name;
    if (::mkdir(folder.c_str(), 0700) == 0) {
        flush_folder_quietly(*data);
    } else if (errno != EEXIST) {
        return std::unexpected(save_failure(errno));
    }
    auto records = RecordFolder::open(folder);
    if (!records) return std::unexpected(refused_folder_text(folder, records.error()));

    std::error_code ignored;
    const fs::path absolute = video.is_absolute() ? video : fs::absolute(video, ignored);
    support::UniqueFd source{::open(absolute.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!source) return std::unexpected("could not read the file's headers: " + platform::last_os_error_text());
    struct stat info {};
    if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::unexpected("could not read the file's headers: " + platform::last_os_error_text());
    }
    if (static_cast<std::uint64_t>(info.st_size) != spans.size) {
        return std::unexpected(std::string("the file changed while its headers were being read"));
    }
    Record record{.path = absolute,
                  .device = static_cast<std::uint64_t>(info.st_dev),
                  .inode = static_cast<std::uint64_t>(info.st_ino),
                  .born_ns = birth_ns(source.get(), "", AT_EMPTY_PATH),
                  .modified_s = info.st_mtim.tv_sec,
                  .modified_ns = info.st_mtim.tv_nsec,
                  .size = spans.size,
                  .saved = spans.saved,
                  .kept = spans.kept,
                  .planned = planned};
    if (!moving_to.empty() && moving_to != video) {
        record.moved_to = moving_to.is_absolute() ? moving_to : fs::absolute(moving_to, ignored);
    }
    auto samples = sample_kept_parts(source.get(), spans);
    if (!samples) return std::unexpected("could not read the file: " + platform::last_os_error_text());
    record.samples = std::move(*samples);

    // Made under its own name at once: until its trailer is written and
    // flushed it reads as cut short, and the start-up simply removes it.
    const std::string name = record_id() + std::string(record_suffix);
    const fs::path final = folder / name;
    support::UniqueFd fd{records->create(name)};
    if (!fd) return std::unexpected(save_failure(errno));
    const auto fail = [&](int error) -> std::expected<HeaderUndo, std::string> {
        fd.reset();
        records->remove_quietly(name);
        return std::unexpected(save_failure(error));
    };
    // Held until the edit has ended (or this process has).
    if (!lock_now(fd.get())) return fail(errno);
    const std::string header = header_text(record);
    Hash whole;
    whole.add(header);
    if (!write_at(fd.get(), 0, header)) return fail(errno);
    // The saved bytes are read once, hashed and written as they come.
    std::uint64_t at = header.size();
    bool write_failed = false;
    const bool copied = each_saved_block(source.get(), spans.saved, [&](std::uint64_t, std::string_view bytes) {
        whole.add(bytes);
        if (!write_at(fd.get(), at, bytes)) {
            write_failed = true;
            return false;
        }
        at += bytes.size();
        return true;
    });
    if (!copied && write_failed) return fail(errno);
    if (!copied) {
        const std::string reason = platform::last_os_error_text();
        fd.reset();
        records->remove_quietly(name);
        return std::unexpected("could not read the file's headers: " + reason);
    }
    if (!write_at(fd.get(), at, trailer_of(whole.value()))) return fail(errno);
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (!records->flush()) return fail(errno);
    return HeaderUndo(final, std::move(fd));
}

std::optional<std::vector<KeptSample>> sample_kept_parts(int fd, const HeaderSpans& spans) {
    std::vector<ByteRange> ranges;
    for (const auto& part : spans.kept) {
        for (const auto& range : sample_ranges(part.range)) ranges.push_back(range);
    }
    const auto hashes = hashes_of_ranges(fd, ranges);
    if (!hashes) return std::nullopt;
    std::vector<KeptSample> samples;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        samples.push_back({.offset = ranges[i].offset, .length = ranges[i].length, .hash = (*hashes)[i]});
    }
    return samples;
}

bool written_only_where_saved(const fs::path& edited, const HeaderSpans& spans,
                              const std::vector<KeptSample>& samples) {
    support::UniqueFd file{::open(edited.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    const std::uint64_t least_size = spans.kept.empty() ? 0 : spans.kept.back().range.end();
    if (!file || ::fstat(file.get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) < least_size) {
        return false;
    }
    std::vector<ByteRange> ranges;
    for (const auto& sample : samples) ranges.push_back({sample.offset, sample.length});
    const auto hashes = hashes_of_ranges(file.get(), ranges);
    if (!hashes) return false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if ((*hashes)[i] != samples[i].hash) return false;
    }
    // Each element the edited file shows a header editor: in a saved part,
    // past the old end, or a kept part where it stood.
    const auto parts = media::read_matroska_parts(edited);
    if (!parts) return true;
    const auto allowed = [&spans](const media::MatroskaElement& element) {
        if (element.start >= spans.size) return true;
        const bool kept = std::ranges::any_of(spans.kept, [&](const KeptPart& part) {
            return part.id == element.id && part.range.offset == element.start && part.range.end() == element.end;
        });
        if (kept) return true;
        const std::uint64_t end = std::min(element.end, spans.size);
        return std::ranges::any_of(
            spans.saved, [&](const ByteRange& part) { return element.start >= part.offset && end <= part.end(); });
    };
    const bool first_cluster_stays = std::ranges::any_of(spans.kept, [&](const KeptPart& part) {
        return part.id == media::matroska_id::cluster && part.range.offset == parts->first_cluster;
    });
    return first_cluster_stays && !parts->other_elements_among_clusters && std::ranges::all_of(parts->head, allowed) &&
           std::ranges::all_of(parts->tail, allowed);
}

std::expected<void, std::string> HeaderUndo::check_written_only_where_saved() const {
    const auto read = read_record(m_fd.get());
    if (!read) return std::unexpected(std::string("the record of the file's headers can't be read back"));
    const Record& record = read->first;
    struct stat info {};
    const bool same_file = ::stat(record.path.c_str(), &info) == 0 &&
                           static_cast<std::uint64_t>(info.st_ino) == record.inode &&
                           static_cast<std::uint64_t>(info.st_dev) == record.device;
    if (!same_file || !written_only_where_saved(record.path, record.spans(), record.samples)) {
        return std::unexpected(std::string(
            "The edit changed the file outside its headers, where QuillBarrow can't undo it, so the file may be "
            "damaged. Check that it still plays."));
    }
    return {};
}

std::expected<void, std::string> HeaderUndo::roll_back() {
    const auto read = read_record(m_fd.get());
    const RollBack result = read ? restore(read->first, m_fd.get(), read->second, Judge::AtOnce)
                                 : RollBack{Undone::NotThatFile, "the record of its headers can't be read back"};
    if (result.how == Undone::Restored || result.how == Undone::Unchanged) {
        drop();
        return {};
    }
    const bool kept = result.how != Undone::Failed;
    if (kept) keep_aside(m_record);
    const std::string shown = support::file_display_name(read ? read->first.path.native() : m_record.native());
    log::log_line(log::Level::Warn, "could not put back the headers of " + shown + ": " + result.reason);
    m_fd.reset();
    std::string text =
        "The file could not be put back as it was: " + result.reason + ", so it may be left half edited.";
    if (kept) {
        text +=
            " A copy of its old headers is kept in " + support::file_display_name(kept_path(m_record).native()) + ".";
    } else {
        text += " QuillBarrow will try again the next time it starts.";
    }
    return std::unexpected(std::move(text));
}

void HeaderUndo::drop() {
    if (!m_fd) return;
    // Not flushed: a record that a power cut brings back puts back a whole
    // state of the file (the one before its edit), never a mix.
    ::unlink(m_record.c_str());
    m_fd.reset();
}

InterruptedEdits roll_back_interrupted_header_edits() {
    InterruptedEdits outcome;
    const auto data = platform::app_data_dir();
    if (!data) return outcome;
    auto records = RecordFolder::open(*data / folder_name);
    if (!records) {
        if (records.error() != ENOENT) (void)refused_folder_text(*data / folder_name, records.error());
        return outcome;
    }
    for (const std::string& name : records->names()) {
        const fs::path path = records->path() / name;
        if (!name.ends_with(record_suffix)) continue;
        support::UniqueFd fd{records->open_record(name)};
        if (!fd) {
            log::log_line(log::Level::Warn, "could not open " + support::file_display_name(path.native()) +
                                                ", the record of an interrupted edit: " +
                                                platform::last_os_error_text() + "; trying again at the next start");
            continue;
        }
        // A record another running instance holds is its own edit's.
        if (!lock_now(fd.get())) continue;
        // Cut short before its edit began: the file was never touched.
        if (cut_short_while_saving(fd.get())) {
            records->remove(name);
            continue;
        }
        const auto read = read_record(fd.get());
        if (!read) {
            records->keep_aside(name);
            log::log_line(log::Level::Warn, "kept " + support::file_display_name(kept_path(path).native()) +
                                                " aside: it is not a record of an edit's headers");
            continue;
        }
        const Record& record = read->first;
        const std::string shown = support::file_display_name(record.path.native());
        if (moved_whole(record)) {
            records->remove(name);
            log::log_line(log::Level::Info, "an edit of the headers of " + shown +
                                                " was whole before it was cut short: " + "nothing to put back in " +
                                                support::file_display_name(record.moved_to.native()));
            continue;
        }
        const RollBack result = restore(record, fd.get(), read->second, Judge::AtStart);
        const std::string kept_in = support::file_display_name(kept_path(path).native());
        switch (result.how) {
        case Undone::Restored:
            records->remove(name);
            log::log_line(log::Level::Info,
                          "restored " + shown + " as it was before an edit of its headers was interrupted");
            outcome.restored.push_back(record.path);
            break;
        case Undone::Unchanged:
            records->remove(name);
            log::log_line(log::Level::Info, "found " + shown +
                                                " as it was before an edit of its headers was interrupted: "
                                                "nothing to put back");
            outcome.restored.push_back(record.path);
            break;
        case Undone::NotThatFile:
        case Undone::ChangedLater:
        case Undone::Gone:
            records->keep_aside(name);
            log::log_line(log::Level::Warn, "left " + shown + " alone: " + result.reason +
                                                "; its headers from before an interrupted edit are kept in " + kept_in);
            outcome.notices.push_back(
                result.how == Undone::Gone
                    ? shown +
                          " was moved or deleted after QuillBarrow's edit of it was interrupted, so nothing "
                          "was put back."
                    : shown +
                          " was changed by another program after QuillBarrow's edit was interrupted, so it "
                          "was left as it is (" +
                          result.reason + ").");
            break;
        case Undone::Failed:
            log::log_line(log::Level::Warn, "could not put back the headers of " + shown +
                                                " after an interrupted edit (" + result.reason +
                                                "); trying again at the next start");
            outcome.notices.push_back("QuillBarrow could not put " + shown +
                                      " back as it was before its edit was interrupted yet: " + result.reason +
                                      ". It will try again the next time it starts.");
            break;
        }
    }
    return outcome;
}

}  // namespace qb::edits
