#pragma once
// history.jsonl: a journal of the files the apply command and the queue have
// worked on, one compact JSON record per line, oldest first. Lines are only
// ever appended; the file disappears only when the user clears the history.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/edits/write_ending.h"
#include "core/encode/encode_settings.h"

namespace qb::edits {

struct HistoryEntry {
    // "{timestamp_ms}-{counter}": unique within one run.
    std::string id;
    // The file worked on, as the session names it.
    std::string path;
    // Where the written result ended up.
    std::optional<std::string> final_path;
    // Milliseconds since 1970-01-01 UTC.
    std::int64_t timestamp_ms = 0;
    bool ok = false;
    bool cancelled = false;
    // The failure text the user was shown.
    std::optional<std::string> error;
    // "apply", "encode", "remux" or "unknown"; any text reads.
    std::string mode;
    // The settings of an encode.
    std::optional<encode::EncodeSettings> encode_settings;
    double duration_seconds = 0.0;

    bool operator==(const HistoryEntry&) const = default;
};

// The page's form of a record: the line's members by name.
constexpr auto json_keys(std::type_identity<HistoryEntry>) {
    using support::key;
    using E = HistoryEntry;
    return support::json_record<E>("HistoryEntry", key("id", &E::id), key("path", &E::path),
                                   key("final_path", &E::final_path), key("timestamp_ms", &E::timestamp_ms),
                                   key("ok", &E::ok), key("cancelled", &E::cancelled), key("error", &E::error),
                                   key("mode", &E::mode), key("encode_settings", &E::encode_settings),
                                   key("duration_seconds", &E::duration_seconds));
}

// <data folder>/history.jsonl, or none without a data folder. Creates nothing.
std::optional<std::filesystem::path> history_path();

// The record's line: compact JSON, members in declaration order, one LF.
std::string history_line(const HistoryEntry& entry);

// How a writer worked on a file; the record and the log line spell it
// "apply", "encode", "remux" or "unknown" (a job gone before its turn).
enum class WriteMode { Apply, Encode, Remux, Unknown };

std::string_view write_mode_name(WriteMode mode);

// What a writer reports about one file.
struct HistoryReport {
    // "apply" or "queue": who worked on the file (first word of the log line).
    std::string_view source;
    std::string path;
    WriteEnding ending = WriteEnding::Failed;
    std::optional<std::string> final_path;
    // When present, an ERROR line "{source}: {name} failed ({mode}): {error}"
    // is logged, whatever becomes of the record.
    std::optional<std::string> error;
    WriteMode mode = WriteMode::Unknown;
    std::optional<encode::EncodeSettings> encode_settings;
    // When the writer began on the file.
    std::chrono::steady_clock::time_point started;
};

// Makes the record and appends it to history.jsonl. Never fails: a record
// that can't be written is lost silently, and the caller carries on.
void append_history_entry(const HistoryReport& report);

// Appends one line to the file (creating it and its folders). Appends are
// serialised within the process, and a file whose last line was cut short
// gets a line feed first, so a broken line never swallows the next record.
// Each line is flushed to disk before the call returns, or inside a
// bookkeeping batch (bookkeeping_batch.h) by flush_history at its end.
std::expected<void, std::string> append_history_line(const std::filesystem::path& file, std::string_view line);

// Flushes the lines a bookkeeping batch appended (and the folder of a file
// it made); nothing when there are none.
void flush_history();

// One line read as a record (an object with the ten members, or an array of
// ten values in member order); none when it isn't one.
std::optional<HistoryEntry> parse_history_line(std::string_view line);

// Walks the text of history.jsonl record by record, oldest first, skipping
// blank lines and lines that don't read.
class HistoryReader {
public:
    explicit HistoryReader(std::string_view text) : m_text(text) {}
    std::optional<HistoryEntry> read_history_entry();

private:
    std::string_view m_text;
    std::size_t m_offset = 0;
};

// Every readable record of the text, oldest first.
std::vector<HistoryEntry> read_history_text(std::string_view text);

// The record as the page gets it: encode settings as an object, a duration
// that is not finite as null.
nlohmann::json history_entry_to_value(const HistoryEntry& entry);

}  // namespace qb::edits
