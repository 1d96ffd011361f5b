// history.jsonl: the exact line a record becomes, appending (folders, the
// log line, cut-short lines, many threads) and the lenient reader.

#include "core/edits/history.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/encode/encode_settings_writer.h"
#include "core/platform/data_dir.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::edits {
namespace {

using test::read_file;
using test::write_file;

// The values are picked to test the writing: backslashes that need escaping, a letter outside
// ASCII that must stay as it is, and a whole number of seconds that must keep its ".0".
// final_path, error and encode_settings are left unset.
HistoryEntry sample_entry() {
    HistoryEntry entry;
    entry.id = "1700000000123-0";
    entry.path = "C:\\Films\\Amélie (2001).mkv";
    entry.timestamp_ms = 1700000000123;
    entry.ok = true;
    entry.mode = "apply";
    entry.duration_seconds = 3.0;
    return entry;
}

// Each test starts without a history file or its folder. SetUp deletes the whole app data folder,
// so these tests must run with that folder set to a place whose contents nobody needs.
class History : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(*platform::app_data_dir()); }
    std::filesystem::path file() const { return *history_path(); }
};

// An unset member is written as null and not left out, and the line carries its own LF, so the
// appender can write it as it is.
TEST_F(History, a_record_becomes_one_compact_line_with_its_members_in_order) {
    EXPECT_EQ(history_line(sample_entry()),
              "{\"id\":\"1700000000123-0\",\"path\":\"C:\\\\Films\\\\Amélie (2001).mkv\",\"final_path\":null,"
              "\"timestamp_ms\":1700000000123,\"ok\":true,\"cancelled\":false,\"error\":null,\"mode\":\"apply\","
              "\"encode_settings\":null,\"duration_seconds\":3.0}\n");

    HistoryEntry encoded = sample_entry();
    encoded.final_path = "/films/Amélie.mkv";
    encoded.error = "tab\there";
    encoded.mode = "encode";
    encoded.encode_settings = encode::EncodeSettings{};
    encoded.duration_seconds = 0.25;
    std::string settings_text;
    // The expected settings text comes from the settings' own writer. A new encode setting
    // therefore doesn't break this test, which is about where the object stands in the line.
    encode::write_encode_settings_json(*encoded.encode_settings, settings_text);
    EXPECT_EQ(history_line(encoded),
              "{\"id\":\"1700000000123-0\",\"path\":\"C:\\\\Films\\\\Amélie (2001).mkv\",\"final_path\":"
              "\"/films/Amélie.mkv\",\"timestamp_ms\":1700000000123,\"ok\":true,\"cancelled\":false,\"error\":"
              "\"tab\\there\",\"mode\":\"encode\",\"encode_settings\":" +
                  settings_text + ",\"duration_seconds\":0.25}\n");
    // Both read back as they were written.
    EXPECT_EQ(parse_history_line(history_line(sample_entry())), sample_entry());
    EXPECT_EQ(parse_history_line(history_line(encoded)), encoded);
}

TEST_F(History, the_page_gets_the_encode_settings_as_an_object_and_a_duration_that_is_not_finite_as_null) {
    HistoryEntry entry = sample_entry();
    entry.encode_settings = encode::EncodeSettings{};
    // JSON has no way to write infinity, so the page must get null instead.
    entry.duration_seconds = std::numeric_limits<double>::infinity();
    auto value = history_entry_to_value(entry);
    EXPECT_EQ(value["encode_settings"], encode::encode_settings_to_value(encode::EncodeSettings{}));
    EXPECT_TRUE(value["duration_seconds"].is_null());
    EXPECT_EQ(value["timestamp_ms"], 1700000000123);
    EXPECT_TRUE(value["final_path"].is_null());
    // All ten members are there, the unset ones as null, so the page can rely on each key.
    EXPECT_EQ(value.size(), 10u);
}

TEST_F(History, appending_creates_the_folder_adds_one_line_each_time_and_logs_a_failure) {
    // Makes sure that the folder is missing, or the test would not show that appending creates it.
    ASSERT_FALSE(std::filesystem::exists(file().parent_path()));
    // Drops what was logged before, since the end of the test compares the whole list of messages.
    test::clear_log();
    const auto now = std::chrono::steady_clock::now();
    append_history_entry({.source = "apply",
                          .path = "/films/a.mkv",
                          .ending = WriteEnding::Written,
                          .final_path = "/lib/a.mkv",
                          .mode = WriteMode::Apply,
                          .started = now - std::chrono::milliseconds(1500)});
    const std::string first = read_file(file());
    append_history_entry({.source = "queue",
                          .path = "/films/b.mkv",
                          .ending = WriteEnding::Written,
                          .error = "disk full",
                          .mode = WriteMode::Encode,
                          .encode_settings = encode::EncodeSettings{},
                          .started = now + std::chrono::hours(1)});
    const std::string both = read_file(file());
    // The first record's bytes must still open the file, so the second append added to it and
    // rewrote nothing.
    ASSERT_EQ(both.substr(0, first.size()), first);
    ASSERT_EQ(std::count(both.begin(), both.end(), '\n'), 2);

    auto entries = read_history_text(both);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].final_path, "/lib/a.mkv");
    EXPECT_GE(entries[0].duration_seconds, 1.5);
    // A start in the future counts as no time at all.
    EXPECT_EQ(entries[1].duration_seconds, 0.0);
    EXPECT_EQ(entries[1].encode_settings, encode::EncodeSettings{});
    for (const auto& entry : entries) {
        // The id carries the record's own time, then the run's counter.
        EXPECT_EQ(entry.id.substr(0, entry.id.find('-')), std::to_string(entry.timestamp_ms));
    }
    auto counter = [](const HistoryEntry& e) { return std::stoull(e.id.substr(e.id.find('-') + 1)); };
    // The counters are compared with each other and not with fixed numbers, because earlier
    // appends in the same process may have moved the counter on.
    EXPECT_EQ(counter(entries[1]), counter(entries[0]) + 1);
    // The error text alone decides the log line, even for a file written fine.
    // The file is named as every log line names one: "…/" and its name.
    EXPECT_EQ(test::log_messages(), (std::vector<std::string>{"ERROR queue: \u2026/b.mkv failed (encode): disk full"}));
}

TEST_F(History, a_line_cut_short_by_a_failed_write_does_not_swallow_the_next_record) {
    // SetUp removed the folder, and this test writes the broken file itself before anything is
    // appended.
    std::filesystem::create_directories(file().parent_path());
    std::string whole = history_line(sample_entry());
    // One whole record, then the first 40 characters of another without an LF. The next append has
    // to put its record on a fresh line: glued to the fragment it would be unreadable and lost
    // along with it.
    write_file(file(), whole + whole.substr(0, 40));
    HistoryEntry next = sample_entry();
    next.id = "1700000000999-7";
    ASSERT_TRUE(append_history_line(file(), history_line(next)));
    auto entries = read_history_text(read_file(file()));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, "1700000000123-0");
    EXPECT_EQ(entries[1].id, "1700000000999-7");
}

// Eight threads with 40 records each must give 320 lines that all parse.
TEST_F(History, appends_from_many_threads_keep_every_line_whole) {
    constexpr int threads = 8;
    constexpr int per_thread = 40;
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, as the loop changes it while the threads run.
        workers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                append_history_entry({.source = "queue",
                                      .path = "/films/" + std::string(200, static_cast<char>('a' + t)) + ".mkv",
                                      .ending = WriteEnding::Written,
                                      .mode = WriteMode::Encode,
                                      .encode_settings = encode::EncodeSettings{},
                                      .started = std::chrono::steady_clock::now()});
            }
        });
    }
    // Destroying a std::jthread joins it, so every append is done before the file is read.
    workers.clear();
    const std::string text = read_file(file());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), threads * per_thread);
    auto entries = read_history_text(text);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(threads * per_thread));
    std::set<std::string> ids;
    for (const auto& entry : entries) ids.insert(entry.id);
    // Records written within the same millisecond share the time part of their id, so the counter
    // must keep them apart across threads.
    EXPECT_EQ(ids.size(), entries.size());
}

TEST_F(History, the_reader_skips_what_is_not_a_record_and_reads_the_rest) {
    // Has no LF of its own, so each row chooses its line ends. The duration is a plain 2, which
    // the reader must accept as a number of seconds.
    const std::string good =
        R"({"id":"1-0","path":"/a.mkv","final_path":null,"timestamp_ms":1,"ok":true,)"
        R"("cancelled":false,"error":null,"mode":"apply","encode_settings":null,"duration_seconds":2})";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> ids;  // ids read, in order
    };
    // A bad line costs that line alone, and the records around it are still read. A timestamp must
    // be written as an integer that fits 64 signed bits: 1.0 and 1e3 are refused although their
    // values are whole, 9223372036854775808 is one too many, and -5 is fine. In the last row the
    // fragment spoils the record behind it, so just the second line counts.
    const std::vector<Case> cases = {
        {"empty text", "", {}},
        {"blank lines only", "\n  \n\t\r\n\u3000\n", {}},
        {"one line without a final LF", good, {"1-0"}},
        {"CR LF line ends", good + "\r\n" + good + "\r\n", {"1-0", "1-0"}},
        {"blank line between records", good + "\n\n   \n" + good + "\n", {"1-0", "1-0"}},
        {"plain text", "hello\n" + good + "\n", {"1-0"}},
        {"text after the object", good + " x\n" + good + "  \n", {"1-0"}},
        {"a member given twice",
         R"({"id":"2-0","id":"2-1","path":"/a","timestamp_ms":1,"ok":true,"cancelled":false,"mode":"apply","duration_seconds":1})"
         "\n" +
             good,
         {"1-0"}},
        {"a required member missing",
         R"({"path":"/a","timestamp_ms":1,"ok":true,"cancelled":false,"mode":"apply","duration_seconds":1})"
         "\n" +
             good,
         {"1-0"}},
        {"a required member null",
         R"({"id":"3-0","path":null,"timestamp_ms":1,"ok":true,"cancelled":false,"mode":"apply","duration_seconds":1})",
         {}},
        {"timestamp with a fraction",
         R"({"id":"4-0","path":"/a","timestamp_ms":1.0,"ok":true,"cancelled":false,"mode":"apply","duration_seconds":1})",
         {}},
        {"timestamp with an exponent",
         R"({"id":"5-0","path":"/a","timestamp_ms":1e3,"ok":true,"cancelled":false,"mode":"apply","duration_seconds":1})",
         {}},
        {"timestamp beyond 64 bits",
         R"({"id":"6-0","path":"/a","timestamp_ms":9223372036854775808,"ok":true,"cancelled":false,"mode":"apply","duration_seconds":1})",
         {}},
        {"ok as a string",
         R"({"id":"7-0","path":"/a","timestamp_ms":1,"ok":"true","cancelled":false,"mode":"apply","duration_seconds":1})",
         {}},
        {"encode settings of the wrong type",
         R"({"id":"8-0","path":"/a","timestamp_ms":1,"ok":true,"cancelled":false,"mode":"apply","encode_settings":5,"duration_seconds":1})",
         {}},
        {"optional members missing, other keys present",
         R"({"extra":{"x":[1,2]},"id":"9-0","path":"/a","timestamp_ms":-5,"ok":false,"cancelled":true,"mode":"whatever","duration_seconds":1})",
         {"9-0"}},
        {"a ten-element array in member order", R"(["10-0","/a",null,1,true,false,null,"remux",null,1.5])", {"10-0"}},
        {"a nine-element array", R"(["11-0","/a",null,1,true,false,null,"remux",null])", {}},
        {"a line cut short, then a record on the same line", good.substr(0, 30) + good + "\n" + good, {"1-0"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ids;
        for (const auto& entry : read_history_text(c.text)) ids.push_back(entry.id);
        EXPECT_EQ(ids, c.ids) << c.what;
    }
    // The table compares ids alone; this looks at the values, where a missing optional member must
    // read as unset, just as null does.
    auto missing = parse_history_line(
        R"({"id":"9-0","path":"/a","timestamp_ms":-5,"ok":false,"cancelled":true,"mode":"m","duration_seconds":1})");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->final_path, std::nullopt);
    EXPECT_EQ(missing->error, std::nullopt);
    EXPECT_EQ(missing->encode_settings, std::nullopt);
    EXPECT_EQ(missing->timestamp_ms, -5);
    // In the array form the position decides the member, and the third element is final_path.
    EXPECT_EQ(parse_history_line(R"(["1-0","/a","/b",1,true,false,"e","remux",null,1.5])")->final_path, "/b");
}

}  // namespace
}  // namespace qb::edits
