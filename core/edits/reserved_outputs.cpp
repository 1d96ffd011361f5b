#include "core/edits/reserved_outputs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/edits/bookkeeping_batch.h"
#include "core/edits/file_identity.h"
#include "core/edits/output_names.h"
#include "core/log/diagnostics_log.h"
#include "core/platform/data_dir.h"
#include "core/platform/os_error.h"
#include "core/support/file_bytes.h"
#include "core/support/file_display_name.h"
#include "core/support/file_io.h"
#include "core/support/hex_text.h"
#include "core/support/json_reader.h"
#include "core/support/json_writer.h"
#include "core/support/store_file.h"
#include "core/tools/write_behind.h"
#include "core/utf8/utf8.h"

namespace qb::edits {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view record_name = "reserved_outputs.json";

// The record's one lock within the process; the paths this process has in
// it, so that forgetting any other path needs no file access.
std::mutex& record_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<fs::path>& own_entries() {
    static std::set<fs::path> entries;
    return entries;
}
// Inside a bookkeeping batch: the paths this process forgot whose entries
// are still on disk, and whether the record on disk was written since its
// last flush. Both under record_mutex().
std::set<fs::path>& forgotten_on_disk() {
    static std::set<fs::path> paths;
    return paths;
}
bool record_unflushed = false;

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks
// after boot. None when there is no such process.
std::optional<std::uint64_t> process_start_time(std::int64_t pid) {
    auto bytes = support::read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
    if (!bytes) return std::nullopt;
    // The command name in parentheses may hold anything; the fields after
    // its closing parenthesis start with field 3.
    const std::size_t close = bytes->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(bytes->substr(close + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number) {
        if (number != 22) continue;
        std::uint64_t start = 0;
        auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), start);
        if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
        return start;
    }
    return std::nullopt;
}

// Read again in a forked child, which is a process of its own.
std::uint64_t own_start_time() {
    static std::atomic<std::int64_t> read_for{0};
    static std::atomic<std::uint64_t> start{0};
    const std::int64_t pid = ::getpid();
    if (read_for.load() != pid) {
        start = process_start_time(pid).value_or(0);
        read_for = pid;
    }
    return start;
}

bool process_still_runs(const ReservedOutput& entry) {
    if (entry.pid == ::getpid() && entry.process_start == own_start_time()) return true;
    const auto start = process_start_time(entry.pid);
    return start && *start == entry.process_start;
}

// What is at a recorded name now, as far as deleting it goes.
enum class LeftoverCheck {
    // The very file that was reserved: ours to delete.
    Ours,
    // Nothing there: only the entry goes.
    Gone,
    // The entry's name is not a temporary name of ours, so the file can't be
    // one we made, whatever else the entry says.
    NotOurName,
    // Another file (or no plain file) has the name now.
    AnotherFile,
    // The same device and inode, but born at another time: the inode number
    // was freed and given to a new file since.
    AnotherBirth,
    // The entry keeps no birth time, and the file system does: an inode
    // number alone doesn't make the file ours.
    BirthUnknown,
};

std::string_view kept_reason(LeftoverCheck check) {
    switch (check) {
    case LeftoverCheck::NotOurName:
        return "the record of temporary files names it, but its name is not one of QuillBarrow's temporary names";
    case LeftoverCheck::AnotherFile: return "another file has the name of the temporary file made there";
    case LeftoverCheck::AnotherBirth: return "it was made at another time than the temporary file made there";
    case LeftoverCheck::BirthUnknown:
        return "the record does not say when the temporary file made there was made, and its file system keeps "
               "that, so its inode number alone does not make it the same file";
    case LeftoverCheck::Ours:
    case LeftoverCheck::Gone: break;
    }
    return {};
}

// 1. Only a name of the temporary form can be ours: it is checked first,
//    before the disk is looked at.
// 2. A name that holds nothing (or can't be looked at) is simply gone.
// 3. It must hold a plain file with the recorded device and inode.
// 4. Its birth time must be the recorded one: where the file system keeps
//    birth times, an entry without one (written before they were kept) is
//    never taken for the file on its inode number alone.
LeftoverCheck check_leftover(const ReservedOutput& entry) {
    if (!is_temporary_output_name(entry.path.filename().native())) return LeftoverCheck::NotOurName;
    struct stat info {};
    if (::lstat(entry.path.c_str(), &info) != 0) return LeftoverCheck::Gone;
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_dev) != entry.device ||
        static_cast<std::uint64_t>(info.st_ino) != entry.inode) {
        return LeftoverCheck::AnotherFile;
    }
    const std::int64_t born = birth_ns(AT_FDCWD, entry.path.c_str(), AT_SYMLINK_NOFOLLOW);
    if (entry.born_ns == 0 && born != 0) return LeftoverCheck::BirthUnknown;
    if (born != entry.born_ns) return LeftoverCheck::AnotherBirth;
    return LeftoverCheck::Ours;
}

bool same_entry(const ReservedOutput& a, const ReservedOutput& b) {
    return a.path == b.path && a.device == b.device && a.inode == b.inode;
}

// Holds the data folder's lock (shared with other instances) for one change.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder) : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd;
};

// The entries on disk; an unreadable record reads as empty (it is set aside
// by the next write).
std::vector<ReservedOutput> read_reserved_entries(const fs::path& file) {
    auto bytes = support::read_store_file(file);
    if (!bytes || !*bytes) return {};
    return parse_reserved_outputs(**bytes).value_or(std::vector<ReservedOutput>{});
}

std::expected<void, std::string> write_record(const fs::path& file, const std::vector<ReservedOutput>& entries,
                                              support::ReplaceFlush flush) {
    return support::replace_store_file(file, reserved_outputs_text(entries),
                                       {.mode = 0600,
                                        .problem_in = [](std::string_view bytes) -> std::optional<std::string> {
                                            if (parse_reserved_outputs(bytes)) return std::nullopt;
                                            return std::string("it is not a record of reserved outputs");
                                        },
                                        .set_aside_failed = {},
                                        .flush = flush});
}

bool is_own_entry_at(const ReservedOutput& entry, const fs::path& path) {
    return entry.path == path && entry.pid == ::getpid() && entry.process_start == own_start_time();
}

// Rereads the record, lets `change` edit it and writes it back when it
// changed, with the entries forgotten since the last write left out. Inside
// a bookkeeping batch the write is not flushed, unless `flush` says it must
// be; a flushed write also flushes a record left unflushed before. The
// caller holds record_mutex().
template <typename Change>
std::expected<void, std::string> change_record(Change&& change, bool flush = false) {
    if (!platform::app_data_dir()) return {};
    const auto folder = platform::create_app_data_dir();
    if (!folder) return std::unexpected(std::string("the data folder could not be made"));
    const fs::path file = *folder / record_name;
    FolderLock lock(*folder);
    auto entries = read_reserved_entries(file);
    const auto before = entries;
    std::erase_if(entries, [](const ReservedOutput& entry) {
        return std::ranges::any_of(forgotten_on_disk(),
                                   [&](const fs::path& path) { return is_own_entry_at(entry, path); });
    });
    change(entries);
    const bool deferred = bookkeeping_batched() && !flush;
    if (entries == before && (deferred || !record_unflushed)) return {};
    auto written = write_record(file, entries, deferred ? support::ReplaceFlush::ByCaller : support::ReplaceFlush::Now);
    if (written) {
        forgotten_on_disk().clear();
        record_unflushed = deferred;
    }
    return written;
}

}  // namespace

std::optional<fs::path> reserved_outputs_path() {
    const auto folder = platform::app_data_dir();
    if (!folder) return std::nullopt;
    return *folder / record_name;
}

std::string reserved_outputs_text(const std::vector<ReservedOutput>& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) {
        nlohmann::json item = nlohmann::json::object();
        const std::string& path = entry.path.native();
        if (utf8::is_valid_utf8(path)) {
            item["path"] = path;
        } else {
            item["path_hex"] = support::hex_of(path);
        }
        item["device"] = entry.device;
        item["inode"] = entry.inode;
        item["born_ns"] = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.born_ns, 0));
        item["pid"] = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.pid, 0));
        item["process_start"] = entry.process_start;
        list.push_back(std::move(item));
    }
    return support::to_json_text(nlohmann::json{{"reserved_outputs", std::move(list)}}, support::JsonStyle::Pretty) +
           "\n";
}

std::optional<std::vector<ReservedOutput>> parse_reserved_outputs(std::string_view text) {
    auto parsed = support::parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto list = parsed->find("reserved_outputs");
    if (list == parsed->end() || !list->is_array()) return std::nullopt;
    std::vector<ReservedOutput> entries;
    for (const auto& item : *list) {
        if (!item.is_object()) return std::nullopt;
        ReservedOutput entry;
        if (const auto path = item.find("path"); path != item.end() && path->is_string()) {
            entry.path = path->get<std::string>();
        } else if (const auto hex = item.find("path_hex"); hex != item.end() && hex->is_string()) {
            auto bytes = support::bytes_of_hex(hex->get<std::string>());
            if (!bytes) return std::nullopt;
            entry.path = *bytes;
        } else {
            return std::nullopt;
        }
        const auto device = unsigned_field(item, "device");
        const auto inode = unsigned_field(item, "inode");
        const auto pid = unsigned_field(item, "pid");
        const auto start = unsigned_field(item, "process_start");
        if (!device || !inode || !pid || !start || entry.path.empty()) return std::nullopt;
        entry.device = *device;
        entry.inode = *inode;
        entry.born_ns = static_cast<std::int64_t>(unsigned_field(item, "born_ns").value_or(0));
        entry.pid = static_cast<std::int64_t>(*pid);
        entry.process_start = *start;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::expected<tools::WrittenBehind, std::string> record_reserved_output(const fs::path& path, int fd) {
    if (!is_temporary_output_name(path.filename().native())) {
        return std::unexpected(support::file_display_name(path.native()) + " is not a temporary name");
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(platform::last_os_error_text());
    std::error_code ignored;
    const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ignored);
    const ReservedOutput entry{.path = absolute,
                               .device = static_cast<std::uint64_t>(info.st_dev),
                               .inode = static_cast<std::uint64_t>(info.st_ino),
                               .born_ns = birth_ns(fd, "", AT_EMPTY_PATH),
                               .pid = ::getpid(),
                               .process_start = own_start_time()};
    std::lock_guard guard(record_mutex());
    auto written = change_record([&](std::vector<ReservedOutput>& entries) {
        std::erase_if(entries, [&](const ReservedOutput& old) { return same_entry(old, entry); });
        entries.push_back(entry);
    });
    if (!written) {
        return std::unexpected("could not note the temporary file " + support::file_display_name(path.native()) +
                               " in the data folder: " + written.error());
    }
    own_entries().insert(absolute);
    return tools::WrittenBehind::start(fd);
}

void forget_reservation_attempt(const fs::path& path, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    std::error_code ignored;
    const ReservedOutput attempt{.path = path.is_absolute() ? path : fs::absolute(path, ignored),
                                 .device = static_cast<std::uint64_t>(info.st_dev),
                                 .inode = static_cast<std::uint64_t>(info.st_ino)};
    std::lock_guard guard(record_mutex());
    (void)change_record([&](std::vector<ReservedOutput>& entries) {
        std::erase_if(entries, [&](const ReservedOutput& entry) { return same_entry(entry, attempt); });
    });
}

void forget_reserved_output(const fs::path& path) {
    std::error_code ignored;
    const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ignored);
    std::lock_guard guard(record_mutex());
    if (own_entries().erase(absolute) == 0) return;
    // In a batch the entry leaves with the next write: until then it names
    // a file that is gone or placed under another name, which the start-up
    // clean-up leaves alone.
    if (bookkeeping_batched()) {
        forgotten_on_disk().insert(absolute);
        return;
    }
    (void)change_record([&](std::vector<ReservedOutput>& entries) {
        std::erase_if(entries, [&](const ReservedOutput& entry) { return is_own_entry_at(entry, absolute); });
    });
}

void flush_reserved_outputs_record() {
    std::lock_guard guard(record_mutex());
    if (forgotten_on_disk().empty() && !record_unflushed) return;
    (void)change_record([](std::vector<ReservedOutput>&) {}, true);
}

void remove_reserved_output(const fs::path& path) {
    ::unlink(path.c_str());
    forget_reserved_output(path);
}

std::vector<fs::path> remove_leftover_outputs() {
    std::vector<fs::path> removed;
    std::lock_guard guard(record_mutex());
    (void)change_record([&](std::vector<ReservedOutput>& entries) {
        std::erase_if(entries, [&](const ReservedOutput& entry) {
            if (process_still_runs(entry)) return false;
            const std::string shown = support::file_display_name(entry.path.native());
            const LeftoverCheck check = check_leftover(entry);
            if (check == LeftoverCheck::Gone) return true;
            if (check != LeftoverCheck::Ours) {
                log::log_line(check == LeftoverCheck::NotOurName ? log::Level::Warn : log::Level::Info,
                              "left " + shown + " alone: " + std::string(kept_reason(check)));
                return true;
            }
            if (::unlink(entry.path.c_str()) != 0) {
                if (errno == ENOENT) return true;
                log::log_line(log::Level::Warn,
                              "could not remove " + shown +
                                  ", a temporary file left by an interrupted write: " + platform::last_os_error_text());
                return false;
            }
            log::log_line(log::Level::Info, "removed " + shown + ", a temporary file left by an interrupted write");
            removed.push_back(entry.path);
            return true;
        });
    });
    return removed;
}

}  // namespace qb::edits
