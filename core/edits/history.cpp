/*
 * Turns a writer's report into one JSON line at the end of the journal, and turns journal text
 * back into records. On the way in, append_history_entry fills the record, history_line serialises
 * it and append_history_line writes it. On the way out, read_history_text drives HistoryReader,
 * which hands each line to parse_history_line and passes over those that don't fit. Appends share
 * one mutex and, while a bookkeeping batch is open, two sets of paths still to be flushed. Those
 * sets are emptied by flush_history, so a batch has to end with a call to it.
 */
#include "core/edits/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include "core/edits/bookkeeping_batch.h"
#include "core/encode/encode_settings_reader.h"
#include "core/encode/encode_settings_writer.h"
#include "core/log/diagnostics_log.h"
#include "core/platform/data_dir.h"
#include "core/platform/os_error.h"
#include "core/support/file_display_name.h"
#include "core/support/file_io.h"
#include "core/support/json_reader.h"
#include "core/support/json_writer.h"
#include "core/support/text_lines.h"
#include "core/support/unicode_text.h"

namespace qb::edits {

namespace {

// Starts at 0 in each run. Two records made in the same millisecond still get different ids, such
// as "1700000000000-0" and "1700000000000-1".
std::atomic<std::uint64_t>& entry_counter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

// Held over the whole append, from the look at the last byte to the flush, and around each use of
// the two sets below.
std::mutex& append_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The files appended to in a bookkeeping batch, and the folders of those it
// made, not flushed yet. Under append_mutex().
std::set<std::filesystem::path>& unflushed_history() {
    // Being a set, it holds a file once however many lines a batch adds, so the file is flushed
    // once.
    static std::set<std::filesystem::path> files;
    return files;
}
std::set<std::filesystem::path>& unflushed_history_folders() {
    static std::set<std::filesystem::path> folders;
    return folders;
}

std::int64_t now_unix_millis() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A system clock set before 1970 counts as 0, so the timestamp is never negative.
    return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

// Uses the steady clock, so a change of the system time during a write doesn't distort the
// duration.
double seconds_since(std::chrono::steady_clock::time_point started) {
    auto now = std::chrono::steady_clock::now();
    if (started > now) return 0.0;
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - started).count();
    // Whole seconds and the rest are converted apart: 2,500,000,000 ns gives 2 + 0.5 = 2.5.
    return static_cast<double>(elapsed / 1'000'000'000) + static_cast<double>(elapsed % 1'000'000'000) / 1e9;
}

// Field readers: none when the value has the wrong type.
std::optional<std::string> text_field(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// The result says whether the type was acceptable, not whether there is text: null returns true
// and leaves `out` as it was.
bool optional_text_field(const nlohmann::json& value, std::optional<std::string>& out) {
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

std::optional<std::int64_t> i64_field(const nlohmann::json& value) {
    // The JSON library counts unsigned numbers as integers too, so they are excluded here and get
    // their own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // 9223372036854775808 is one more than the signed type holds; it is refused instead of
        // wrapping to a negative number.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    // Floating-point numbers end up here as well, so 1.0 is not accepted as a timestamp.
    return std::nullopt;
}

std::optional<bool> bool_field(const nlohmann::json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

// Whole numbers are accepted too, so 3 reads as 3.0. Null is not a number and makes the record
// unreadable.
std::optional<double> number_field(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

bool settings_field(nlohmann::json value, std::optional<encode::EncodeSettings>& out) {
    if (value.is_null()) return true;
    auto settings = encode::encode_settings_from_value(std::move(value));
    if (!settings) return false;
    out = std::move(*settings);
    return true;
}

// The position of each name matters: entry_from_fields picks values by index, and the array form
// of a line is read in this order. Moving a name means changing those indexes as well.
constexpr std::string_view field_names[] = {"id",        "path",  "final_path", "timestamp_ms",    "ok",
                                            "cancelled", "error", "mode",       "encode_settings", "duration_seconds"};
constexpr std::size_t field_count = std::size(field_names);

// The ten values in member order (missing optional ones as null) read into a
// record; none when one of them has the wrong type.
std::optional<HistoryEntry> entry_from_fields(std::array<std::optional<nlohmann::json>, field_count>& fields) {
    // Required: id, path, timestamp_ms, ok, cancelled, mode, duration_seconds.
    for (std::size_t i : {0u, 1u, 3u, 4u, 5u, 7u, 9u}) {
        // Only absence is tested here. A required member that is present but null gets past this
        // check and fails its type check below.
        if (!fields[i]) return std::nullopt;
    }
    // Puts null in place of an absent optional member, so "error" left out and "error" set to null
    // read the same. It returns a reference, which lets the settings be moved out instead of
    // copied.
    auto value = [&](std::size_t i) -> nlohmann::json& {
        if (!fields[i]) fields[i] = nullptr;
        return *fields[i];
    };
    HistoryEntry entry;
    auto id = text_field(value(0));
    auto path = text_field(value(1));
    auto timestamp = i64_field(value(3));
    auto ok = bool_field(value(4));
    auto cancelled = bool_field(value(5));
    auto mode = text_field(value(7));
    auto duration = number_field(value(9));
    if (!id || !path || !timestamp || !ok || !cancelled || !mode || !duration) return std::nullopt;
    // These readers write straight into the entry. If a later one fails, the partly filled entry
    // is dropped with the return.
    if (!optional_text_field(value(2), entry.final_path) || !optional_text_field(value(6), entry.error) ||
        !settings_field(std::move(value(8)), entry.encode_settings)) {
        return std::nullopt;
    }
    entry.id = std::move(*id);
    entry.path = std::move(*path);
    entry.timestamp_ms = *timestamp;
    entry.ok = *ok;
    entry.cancelled = *cancelled;
    entry.mode = std::move(*mode);
    entry.duration_seconds = *duration;
    return entry;
}

}  // namespace

std::optional<std::filesystem::path> history_path() {
    auto folder = platform::app_data_dir();
    if (!folder) return std::nullopt;
    return *folder / "history.jsonl";
}

std::string history_line(const HistoryEntry& entry) {
    std::string out;
    support::JsonWriter writer(out);
    writer.begin_object();
    writer.string_member("id", entry.id);
    writer.string_member("path", entry.path);
    // An absent value is written as null instead of being left out, so each line carries all ten
    // keys.
    auto optional_text_member = [&writer](std::string_view name, const std::optional<std::string>& text) {
        if (text) {
            writer.string_member(name, *text);
        } else {
            writer.null_member(name);
        }
    };
    optional_text_member("final_path", entry.final_path);
    writer.i64_member("timestamp_ms", entry.timestamp_ms);
    writer.bool_member("ok", entry.ok);
    writer.bool_member("cancelled", entry.cancelled);
    optional_text_member("error", entry.error);
    writer.string_member("mode", entry.mode);
    writer.key("encode_settings");
    if (entry.encode_settings) {
        encode::write_encode_settings(writer, *entry.encode_settings);
    } else {
        writer.null();
    }
    writer.f64_member("duration_seconds", entry.duration_seconds);
    writer.end_object();
    // The line feed belongs to the returned text. append_history_line adds none after the line, so
    // without this one two records would run together.
    out.push_back('\n');
    return out;
}

std::string_view write_mode_name(WriteMode mode) {
    switch (mode) {
    case WriteMode::Apply: return "apply";
    case WriteMode::Encode: return "encode";
    case WriteMode::Remux: return "remux";
    case WriteMode::Unknown: break;
    }
    // Reached for Unknown and for a value outside the enum.
    return "unknown";
}

void append_history_entry(const HistoryReport& report) {
    // Comes before the steps that can give up, so the failure is logged even when there is no data
    // folder.
    if (report.error) {
        log::log_line(log::Level::Error, std::string(report.source) + ": " + support::file_display_name(report.path) +
                                             " failed (" + std::string(write_mode_name(report.mode)) +
                                             "): " + *report.error);
    }
    HistoryEntry entry;
    // The clock is read once, so the number in the id and the timestamp of the record agree.
    entry.timestamp_ms = now_unix_millis();
    const std::uint64_t counter = entry_counter().fetch_add(1);
    entry.id = std::to_string(entry.timestamp_ms) + "-" + std::to_string(counter);
    entry.duration_seconds = seconds_since(report.started);
    entry.path = report.path;
    entry.final_path = report.final_path;
    // `ok` and `cancelled` can't both be true. Any ending other than these two leaves both false.
    entry.ok = report.ending == WriteEnding::Written;
    entry.cancelled = report.ending == WriteEnding::Cancelled;
    entry.error = report.error;
    entry.mode = std::string(write_mode_name(report.mode));
    entry.encode_settings = report.encode_settings;

    auto file = history_path();
    if (!file) return;
    (void)append_history_line(*file, history_line(entry));
}

std::expected<void, std::string> append_history_line(const std::filesystem::path& file, std::string_view line) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(platform::os_error_text(ec.value()));

    // Without the lock, another thread could append between the check of the last byte and the
    // write, and the check would be out of date.
    std::lock_guard guard(append_mutex());
    // Opened for reading too because pread needs it. O_APPEND puts the write at the current end of
    // the file, and a new file is given access for its owner only.
    support::UniqueFd fd{::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600)};
    if (!fd) return std::unexpected(platform::last_os_error_text());
    std::string buffer;
    struct stat info {};
    // An empty file has no last byte to look at, and the offset below would be -1.
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
        // Starts as a line feed, which stands for a line properly ended. If pread fails, no extra
        // line feed is added.
        char last = '\n';
        if (::pread(fd.get(), &last, 1, info.st_size - 1) == 1 && last != '\n') buffer.push_back('\n');
    }
    buffer.append(line);
    // The repairing line feed and the record go out in one buffer. After a file ending in {"id":"1
    // the buffer is a line feed and then the new line, so only the broken line is lost.
    if (auto written = support::write_all(fd.get(), buffer); !written) return written;
    if (bookkeeping_batched()) {
        // Flushed once, when the batch ends.
        unflushed_history().insert(file);
        // The size was taken before the write, so 0 means the file was just made or was empty. A
        // new name in a folder needs the folder flushed as well.
        if (info.st_size == 0) unflushed_history_folders().insert(file.parent_path());
        return {};
    }
    // The line is kept across a power cut, and so is a file just made.
    if (::fdatasync(fd.get()) != 0) return std::unexpected(platform::last_os_error_text());
    // A failure here is ignored, since the line itself has already been written and flushed.
    if (info.st_size == 0) (void)support::flush_folder_of(file);
    return {};
}

void flush_history() {
    std::set<std::filesystem::path> files;
    std::set<std::filesystem::path> folders;
    {
        // Swapping takes the waiting paths and leaves empty sets behind. The slow flushes then run
        // without the lock, and a path added meanwhile waits for the next call.
        std::lock_guard guard(append_mutex());
        files.swap(unflushed_history());
        folders.swap(unflushed_history_folders());
    }
    for (const auto& file : files) {
        // Without O_CREAT, a journal deleted since the append isn't made again; the open fails and
        // the file is passed over. A new descriptor will do, because fdatasync covers the file's
        // data whoever wrote it.
        support::UniqueFd fd{::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)};
        if (fd) (void)::fdatasync(fd.get());
    }
    for (const auto& folder : folders) (void)support::flush_folder(folder);
}

std::optional<HistoryEntry> parse_history_line(std::string_view line) {
    auto parsed = support::parse_json(line, {.duplicate_keys = support::DuplicateKeys::Refuse});
    if (!parsed) return std::nullopt;
    std::array<std::optional<nlohmann::json>, field_count> fields;
    if (parsed->is_array()) {
        // Values in an array are told apart by position alone, so one of nine or eleven can't be
        // matched to members.
        if (parsed->size() != field_count) return std::nullopt;
        for (std::size_t i = 0; i < field_count; ++i) fields[i] = std::move((*parsed)[i]);
        // In the array form the optional members must be there, null or not.
        return entry_from_fields(fields);
    }
    if (!parsed->is_object()) return std::nullopt;
    for (auto& [key, value] : parsed->items()) {
        for (std::size_t i = 0; i < field_count; ++i) {
            // A key that matches no name is ignored, so a line with extra members still reads.
            if (key == field_names[i]) fields[i] = std::move(value);
        }
    }
    return entry_from_fields(fields);
}

// The offset stays in the reader between calls, so each call goes on after the last line used.
// None means the end of the text, not a bad line. The reader keeps only a view, so the text must
// outlive it.
std::optional<HistoryEntry> HistoryReader::read_history_entry() {
    while (auto line = support::next_text_line(m_text, m_offset)) {
        if (support::trim_unicode(*line).empty()) continue;
        if (auto entry = parse_history_line(*line)) return entry;
    }
    return std::nullopt;
}

std::vector<HistoryEntry> read_history_text(std::string_view text) {
    std::vector<HistoryEntry> entries;
    HistoryReader reader(text);
    while (auto entry = reader.read_history_entry()) entries.push_back(std::move(*entry));
    return entries;
}

// The member names come from json_keys in the header. A new member has to be added there as well
// as in history_line and field_names.
nlohmann::json history_entry_to_value(const HistoryEntry& entry) { return support::json_value(entry); }

}  // namespace qb::edits
