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
constexpr std::string_view partial_suffix = ".partial";
constexpr std::string_view kept_suffix = ".kept";
// A record begins with its magic and a header line and ends with its
// trailer: the end marker and a hash of everything before it. The trailer
// is written last, so a record without one was cut short while it was
// saved, before its edit began. Records of the first form carried the hash
// of their saved bytes in the header and were whole by their name alone.
constexpr std::string_view magic = "QuillBarrow header undo 2\n";
constexpr std::string_view first_magic = "QuillBarrow header undo 1\n";
constexpr std::string_view end_marker = "QuillBarrow header undo end ";
constexpr std::size_t trailer_length = end_marker.size() + 16 + 1;
// The header line of a record is far shorter (a path and some numbers).
constexpr std::size_t longest_header = 64 * 1024;
// The cluster bytes compared before a record is applied: this many ranges
// spread from the first Cluster to the end of the last, each this long.
constexpr int sample_count = 5;
constexpr std::uint64_t sample_length = 4096;
// An edit moves header elements to the end of the file: the file may grow
// by the size of its head and tail and a little more, never by more.
constexpr std::uint64_t growth_margin = 16 * 1024 * 1024;
constexpr std::size_t copy_block = 1024 * 1024;

struct Sample {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t hash = 0;
};

// What a record says of its file; the saved bytes follow its header.
struct Record {
    fs::path path{};
    // Where the file goes once its edit is whole; empty when it stays.
    fs::path moved_to{};
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t born_ns = 0;
    std::int64_t modified_s = 0;
    std::int64_t modified_ns = 0;
    HeaderSpans spans{};
    std::vector<Sample> samples{};
    // Of the record's bytes from `hashed_from` to the end of the saved
    // head and tail; `trailer` bytes follow those.
    std::uint64_t saved_hash = 0;
    std::uint64_t hashed_from = 0;
    std::uint64_t trailer = 0;
    // What the edit was to write; none for a record made before that was
    // saved, or of an edit not read as one.
    std::optional<PlannedHeaderEdit> planned{};

    std::uint64_t saved_bytes() const { return spans.head_end + (spans.size - spans.tail_start); }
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

std::int64_t birth_ns(int fd) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &info) != 0 || (info.stx_mask & STATX_BTIME) == 0) return 0;
    return static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec;
}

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

// The ranges compared between the first Cluster and the end of the last.
std::vector<std::pair<std::uint64_t, std::uint64_t>> sample_ranges(const HeaderSpans& spans) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    const std::uint64_t middle = spans.tail_start - spans.head_end;
    const std::uint64_t length = std::min(sample_length, middle);
    if (length == 0) return ranges;
    for (int i = 0; i < sample_count; ++i) {
        const std::uint64_t offset = spans.head_end + (middle - length) * static_cast<std::uint64_t>(i) /
                                                          static_cast<std::uint64_t>(sample_count - 1);
        if (!ranges.empty() && ranges.back().first == offset) continue;
        ranges.emplace_back(offset, length);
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

// The saved bytes of the file open as `fd`, fed to `sink` (its head, then
// its tail).
template <typename Sink>
bool each_saved_block(int fd, const HeaderSpans& spans, Sink&& sink) {
    return each_block(fd, 0, spans.head_end, sink) &&
           each_block(fd, spans.tail_start, spans.size - spans.tail_start, sink);
}

std::string header_text(const Record& record) {
    nlohmann::json samples = nlohmann::json::array();
    for (const auto& sample : record.samples) samples.push_back({sample.offset, sample.length, sample.hash});
    nlohmann::json header = {
        {"device", record.device},
        {"inode", record.inode},
        {"born_ns", static_cast<std::uint64_t>(std::max<std::int64_t>(record.born_ns, 0))},
        {"modified_s", static_cast<std::uint64_t>(std::max<std::int64_t>(record.modified_s, 0))},
        {"modified_ns", static_cast<std::uint64_t>(std::max<std::int64_t>(record.modified_ns, 0))},
        {"size", record.spans.size},
        {"head_end", record.spans.head_end},
        {"tail_start", record.spans.tail_start},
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

std::optional<std::uint64_t> unsigned_field(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<std::uint64_t>();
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
// it holds no more than a start of the magic, or the magic and no trailer.
// Its edit never began: the tool runs only once the whole record is
// flushed.
bool cut_short_while_saving(int fd) {
    std::string start(magic.size(), '\0');
    const ssize_t n = ::pread(fd, start.data(), start.size(), 0);
    if (n < 0) return false;
    start.resize(static_cast<std::size_t>(n));
    if (!magic.starts_with(start)) return false;
    return start.size() < magic.size() || !trailer_hash(fd);
}

// The record in the file open as `fd`, and where its saved bytes begin;
// none for anything else (a damaged or foreign file).
std::optional<std::pair<Record, std::uint64_t>> read_record(int fd) {
    std::string start(longest_header, '\0');
    const ssize_t n = ::pread(fd, start.data(), start.size(), 0);
    if (n <= 0) return std::nullopt;
    start.resize(static_cast<std::size_t>(n));
    static_assert(magic.size() == first_magic.size());
    const bool first_form = start.starts_with(first_magic);
    if (!first_form && !start.starts_with(magic)) return std::nullopt;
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
    const auto head_end = unsigned_field(header, "head_end");
    const auto tail_start = unsigned_field(header, "tail_start");
    const auto saved_hash = first_form ? unsigned_field(header, "saved_hash") : trailer_hash(fd);
    if (record.path.empty() || !record.path.is_absolute() || !device || !inode || !born || !modified_s ||
        !modified_ns || !size || !head_end || !tail_start || !saved_hash) {
        return std::nullopt;
    }
    if (*head_end > *tail_start || *tail_start > *size || *modified_ns >= 1'000'000'000) return std::nullopt;
    record.device = *device;
    record.inode = *inode;
    record.born_ns = static_cast<std::int64_t>(*born);
    record.modified_s = static_cast<std::int64_t>(*modified_s);
    record.modified_ns = static_cast<std::int64_t>(*modified_ns);
    record.spans = {.size = *size, .head_end = *head_end, .tail_start = *tail_start};
    record.saved_hash = *saved_hash;
    record.hashed_from = first_form ? end + 1 : 0;
    record.trailer = first_form ? 0 : trailer_length;
    if (const auto planned = header.find("planned"); planned != header.end()) {
        record.planned = planned_header_edit_from_json(*planned);
        if (!record.planned) return std::nullopt;
    }
    const auto samples = header.find("samples");
    if (samples == header.end() || !samples->is_array()) return std::nullopt;
    for (const auto& item : *samples) {
        if (!item.is_array() || item.size() != 3 || !item[0].is_number_unsigned() || !item[1].is_number_unsigned() ||
            !item[2].is_number_unsigned()) {
            return std::nullopt;
        }
        const Sample sample{.offset = item[0].get<std::uint64_t>(),
                            .length = item[1].get<std::uint64_t>(),
                            .hash = item[2].get<std::uint64_t>()};
        if (sample.offset < *head_end || sample.length > *tail_start - sample.offset) return std::nullopt;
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

// Whether the file open as `fd` is the one the record was made from, the
// edit's changes aside: the same device, inode and birth time (a file
// system that keeps birth times keeps one for it), a length the edit could
// give it and clusters as they were. How the roll-back ends when it is not;
// a read that fails is a passing fault.
std::optional<RollBack> mismatch(const Record& record, int fd) {
    const auto other = [](std::string reason) { return RollBack{Undone::NotThatFile, std::move(reason)}; };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return passing_failure(errno);
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_dev) != record.device ||
        static_cast<std::uint64_t>(info.st_ino) != record.inode || birth_ns(fd) != record.born_ns) {
        return other("another file has its name now");
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size < record.spans.tail_start || size > record.spans.size + record.saved_bytes() + growth_margin) {
        return other("its length has changed more than an edit of its headers could change it");
    }
    for (const auto& sample : record.samples) {
        const auto hash = hash_of_range(fd, sample.offset, sample.length);
        if (!hash) return passing_failure(errno);
        if (*hash != sample.hash) return other("its video and audio have changed since the edit began");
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
        const HeaderSpans& spans = record.spans;
        std::uint64_t at = 0;
        if (offset + count <= spans.head_end) {
            at = bytes_at + offset;
        } else if (offset >= spans.tail_start && offset + count <= spans.size) {
            at = bytes_at + spans.head_end + (offset - spans.tail_start);
        } else {
            return std::nullopt;
        }
        std::string bytes;
        if (!read_at(record_fd, at, count, bytes)) return std::nullopt;
        return bytes;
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
    if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != record.spans.size) return false;
    std::string saved;
    std::string now;
    std::uint64_t from = bytes_at;
    const auto same = [&](std::uint64_t offset, std::uint64_t length) {
        for (std::uint64_t done = 0; done < length;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(copy_block, length - done));
            if (!read_at(record_fd, from, count, saved) || !read_at(fd, offset + done, count, now) || saved != now) {
                return false;
            }
            from += count;
            done += count;
        }
        return true;
    };
    return same(0, record.spans.head_end) && same(record.spans.tail_start, record.spans.size - record.spans.tail_start);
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
    const bool read = each_block(record_fd, record.hashed_from, saved_end - record.hashed_from,
                                 [&](std::uint64_t, std::string_view bytes) {
                                     check.add(bytes);
                                     return true;
                                 });
    if (!read) return passing_failure(errno);
    if (check.value() != record.saved_hash) return {Undone::NotThatFile, "the record of its headers is damaged"};

    if (judge == Judge::AtStart) {
        struct stat now {};
        if (::fstat(video.get(), &now) != 0) return passing_failure(errno);
        const FileBefore before{.bytes = saved_bytes_reader(record, record_fd, bytes_at),
                                .size = record.spans.size,
                                .head_end = record.spans.head_end,
                                .tail_start = record.spans.tail_start};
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
    if (::ftruncate(writable.get(), static_cast<off_t>(record.spans.size)) != 0) return fail();
    std::uint64_t into = 0;
    const bool written =
        each_block(record_fd, bytes_at, record.saved_bytes(), [&](std::uint64_t, std::string_view bytes) {
            // The head goes to the start, the tail after the last Cluster.
            if (into == record.spans.head_end) into = record.spans.tail_start;
            const std::uint64_t head_left = into < record.spans.head_end ? record.spans.head_end - into : 0;
            if (head_left > 0 && head_left < bytes.size()) {
                if (!write_at(writable.get(), into, bytes.substr(0, head_left))) return false;
                bytes.remove_prefix(head_left);
                into = record.spans.tail_start;
            }
            if (!write_at(writable.get(), into, bytes)) return false;
            into += bytes.size();
            return true;
        });
    if (!written) return fail();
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
           static_cast<std::uint64_t>(info.st_ino) == record.inode && birth_ns(moved.get()) == record.born_ns;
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

std::expected<HeaderSpans, std::string> header_spans(const fs::path& video) {
    auto layout = media::read_matroska_layout(video);
    if (!layout) return std::unexpected(layout.error());
    if (!layout->first_cluster || !layout->after_last_cluster)
        return std::unexpected(std::string("it holds no Cluster"));
    if (layout->other_elements_among_clusters) {
        return std::unexpected(std::string("elements other than clusters lie among its clusters"));
    }
    struct stat info {};
    if (::stat(video.c_str(), &info) != 0) return std::unexpected(platform::last_os_error_text());
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (*layout->after_last_cluster > size || *layout->first_cluster > *layout->after_last_cluster) {
        return std::unexpected(std::string("it changed while it was read"));
    }
    return HeaderSpans{.size = size,
                       .head_end = *layout->first_cluster,
                       .tail_start = *layout->after_last_cluster,
                       .clusters = layout->clusters};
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
                  .born_ns = birth_ns(source.get()),
                  .modified_s = info.st_mtim.tv_sec,
                  .modified_ns = info.st_mtim.tv_nsec,
                  .spans = spans,
                  .planned = planned};
    if (!moving_to.empty() && moving_to != video) {
        record.moved_to = moving_to.is_absolute() ? moving_to : fs::absolute(moving_to, ignored);
    }
    for (const auto& [offset, length] : sample_ranges(spans)) {
        const auto hash = hash_of_range(source.get(), offset, length);
        if (!hash) return std::unexpected("could not read the file: " + platform::last_os_error_text());
        record.samples.push_back({.offset = offset, .length = length, .hash = *hash});
    }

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
    const bool copied = each_saved_block(source.get(), spans, [&](std::uint64_t, std::string_view bytes) {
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

std::expected<void, std::string> HeaderUndo::check_clusters_untouched() const {
    const auto read = read_record(m_fd.get());
    if (!read) return std::unexpected(std::string("the record of the file's headers can't be read back"));
    const Record& record = read->first;
    support::UniqueFd video{::open(record.path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (video) {
        struct stat info {};
        bool same = ::fstat(video.get(), &info) == 0 && static_cast<std::uint64_t>(info.st_ino) == record.inode &&
                    static_cast<std::uint64_t>(info.st_dev) == record.device &&
                    static_cast<std::uint64_t>(info.st_size) >= record.spans.tail_start;
        for (const auto& sample : record.samples) {
            same = same && hash_of_range(video.get(), sample.offset, sample.length) == sample.hash;
        }
        if (same) return {};
    }
    return std::unexpected(std::string(
        "The edit changed the file outside its headers, where QuillBarrow can't undo it, so the file may be damaged. "
        "Check that it still plays."));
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
        const bool partial = name.ends_with(partial_suffix);
        if (!partial && !name.ends_with(record_suffix)) continue;
        support::UniqueFd fd{records->open_record(name)};
        if (!fd) {
            log::log_line(log::Level::Warn, "could not open " + support::file_display_name(path.native()) +
                                                ", the record of an interrupted edit: " +
                                                platform::last_os_error_text() + "; trying again at the next start");
            continue;
        }
        // A record another running instance holds is its own edit's.
        if (!lock_now(fd.get())) continue;
        // Cut short before its edit began (".partial" is how records were
        // once saved before they took their name): the file was never
        // touched.
        if (partial || cut_short_while_saving(fd.get())) {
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
