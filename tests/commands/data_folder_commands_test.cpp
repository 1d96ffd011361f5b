// The data folder, diagnostics-log, history, language and file-size commands
// through the bridge.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/edits/history.h"
#include "core/log/diagnostics_log.h"
#include "core/platform/data_dir.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::commands {
namespace {

using nlohmann::json;
using test::write_file;

// Sends commands through the bridge and compares their answers with files the tests place in the
// application's data folder. SetUp empties and recreates that folder before the base SetUp runs,
// so a test starts without the log or history of an earlier one. A test then usually writes raw
// bytes to the log or history file, or makes files in a temporary folder. It reads the result from
// the answer's ok value or err text, and after a clear it also looks at the disk.
class DataFolderCommands : public test::CommandBridge {
protected:
    void SetUp() override {
        std::filesystem::remove_all(*platform::app_data_dir());
        std::filesystem::create_directories(*platform::app_data_dir());
        test::CommandBridge::SetUp();
    }
    std::filesystem::path log_file() const { return *log::diagnostics_log_path(); }
    std::filesystem::path history_file() const { return *edits::history_path(); }
};

// Both ends are included: numbered_lines(1003, 1005) gives three lines.
json numbered_lines(int from, int to) {
    json lines = json::array();
    for (int i = from; i <= to; ++i) lines.push_back("line " + std::to_string(i));
    return lines;
}

TEST_F(DataFolderCommands, the_data_folder_is_named_even_when_it_does_not_exist) {
    // Removes the folder that SetUp made, so the last check can show that asking for the name
    // doesn't create it.
    std::filesystem::remove_all(*platform::app_data_dir());
    EXPECT_EQ(call("get_data_dir").ok, json(platform::app_data_dir()->string()));
    EXPECT_FALSE(std::filesystem::exists(*platform::app_data_dir()));
}

TEST_F(DataFolderCommands, the_log_gives_its_last_lines_oldest_first) {
    std::string text;
    // Odd lines end in CRLF and even ones in LF, while the expected lines carry neither, so both
    // endings must be stripped. With 1005 lines, the default limit of 1000 drops the first five
    // and leaves 6 to 1005.
    for (int i = 1; i <= 1005; ++i) text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    write_file(log_file(), text);
    struct Case {
        const char* what;
        json args;
        json lines;
    };
    const std::vector<Case> cases = {
        {"no maxLines", json::object(), numbered_lines(6, 1005)},
        {"maxLines null", {{"maxLines", nullptr}}, numbered_lines(6, 1005)},
        {"maxLines 0", {{"maxLines", 0}}, json::array()},
        {"maxLines 3", {{"maxLines", 3}}, numbered_lines(1003, 1005)},
        {"more than there are", {{"maxLines", 5000}}, numbered_lines(1, 1005)},
    };
    for (const auto& c : cases) EXPECT_EQ(call("get_diagnostics_log", c.args).ok, c.lines) << c.what;

    // A negative number, a string and a fraction are refused rather than rounded or converted.
    // Just the start of the message is compared; the reason after it may vary.
    for (const json& bad : {json(-1), json("5"), json(1.5)}) {
        auto answer = call("get_diagnostics_log", {{"maxLines", bad}});
        ASSERT_TRUE(answer.err) << bad;
        EXPECT_TRUE(answer.err->starts_with("invalid args `maxLines` for command `get_diagnostics_log`: "))
            << *answer.err;
    }

    // A last line without LF counts; bytes that aren't UTF-8 (a log written
    // by an older version) read as U+FFFD, and the other lines still show.
    write_file(log_file(), "a\nb");
    EXPECT_EQ(call("get_diagnostics_log").ok, json({"a", "b"}));
    write_file(log_file(), "a\n\xff\xfe\n");
    // Each of the two bad bytes becomes its own U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(call("get_diagnostics_log").ok, json({"a", "\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

TEST_F(DataFolderCommands, clearing_the_log_deletes_it_and_a_missing_log_is_nothing_to_clear) {
    write_file(log_file(), "one\ntwo\n");
    ::chmod(log_file().c_str(), 0444);
    // The log is read-only by now, but on POSIX deleting a file needs write permission on its
    // folder, not on the file.
    EXPECT_EQ(call("clear_diagnostics_log").ok, json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(log_file()));
    EXPECT_EQ(call("get_diagnostics_log").ok, json::array());
    EXPECT_EQ(call("clear_diagnostics_log").ok, json(nullptr));

    // The next entry creates the log again.
    log::log_line(log::Level::Info, "after the clear");
    auto lines = call("get_diagnostics_log").ok;
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    // What stands before the level isn't compared.
    EXPECT_TRUE((*lines)[0].get<std::string>().ends_with("INFO  after the clear"));
}

TEST_F(DataFolderCommands, the_history_lists_readable_records_newest_first_and_clears) {
    EXPECT_EQ(call("list_history").ok, json::array());
    edits::HistoryEntry first;
    first.id = "2000-0";
    first.path = "/films/first.mkv";
    first.timestamp_ms = 2000;
    first.mode = "apply";
    first.ok = true;
    edits::HistoryEntry second = first;
    second.id = "1000-1";
    second.timestamp_ms = 1000;  // older than the first, yet appended later
    second.mode = "encode";
    second.encode_settings = encode::EncodeSettings{};
    second.final_path = "/lib/second.mkv";
    std::string one = edits::history_line(first);
    // The CR goes in just before the last character, which turns a closing LF into CRLF. The file
    // then also holds an empty line, a line of blanks and one that isn't JSON, and none of them
    // may become a record or stop the reading.
    one.insert(one.size() - 1, "\r");
    write_file(history_file(), one + "\n   \nnot json at all\n" + edits::history_line(second));

    auto listed = call("list_history").ok;
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // The record appended last comes first although its timestamp is smaller (1000 against 2000):
    // the order follows the position in the file, not timestamp_ms.
    EXPECT_EQ((*listed)[0], edits::history_entry_to_value(second));
    EXPECT_EQ((*listed)[1], edits::history_entry_to_value(first));
    EXPECT_TRUE((*listed)[0]["encode_settings"].is_object());
    EXPECT_TRUE((*listed)[1]["encode_settings"].is_null());

    EXPECT_EQ(call("clear_history").ok, json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(history_file()));
    EXPECT_EQ(call("list_history").ok, json::array());
    EXPECT_EQ(call("clear_history").ok, json(nullptr));

    // The byte FF never occurs in UTF-8. Unlike a log line, a record holding it is dropped whole
    // rather than shown with a replacement character.
    write_file(history_file(), "\xff" + edits::history_line(first));
    EXPECT_EQ(call("list_history").ok, json::array());
}

TEST_F(DataFolderCommands, the_language_list_has_the_42_languages_in_page_order) {
    auto list = call("list_languages").ok;
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 42u);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((*list)[0], (json{{"code", "eng"}, {"name", "English"}}));
    EXPECT_EQ((*list)[1], (json{{"code", "und"}, {"name", "Undetermined"}}));
    EXPECT_EQ((*list)[41], (json{{"code", "vie"}, {"name", "Vietnamese"}}));
    EXPECT_EQ(call("list_languages").ok, list);
}

TEST_F(DataFolderCommands, a_file_size_is_what_the_file_system_says_or_null) {
    test::TempDir dir;
    write_file(dir / "empty.mkv", "");
    write_file(dir / "film.mkv", std::string(1234, 'x'));
    std::filesystem::create_symlink(dir / "film.mkv", dir / "link.mkv");
    std::filesystem::create_directory(dir / "folder");
    struct stat folder {};
    // The size of a folder depends on the file system, so the expected value comes from stat
    // instead of a fixed number.
    ASSERT_EQ(::stat((dir / "folder").c_str(), &folder), 0);

    EXPECT_EQ(call("get_file_size", {{"path", (dir / "empty.mkv").string()}}).ok, json(0));
    EXPECT_EQ(call("get_file_size", {{"path", (dir / "film.mkv").string()}}).ok, json(1234));
    // The link is followed: the answer is the film's 1234 bytes, not the size of the link itself.
    EXPECT_EQ(call("get_file_size", {{"path", (dir / "link.mkv").string()}}).ok, json(1234));
    EXPECT_EQ(call("get_file_size", {{"path", (dir / "folder").string()}}).ok, json(folder.st_size));
    EXPECT_EQ(call("get_file_size", {{"path", (dir / "missing.mkv").string()}}).ok, json(nullptr));
    // A NUL would cut the path short at the system's door ("film.mkv\0x"
    // would measure film.mkv): the dispatcher refuses it first.
    const auto cut = call("get_file_size", {{"path", (dir / "film.mkv").string() + std::string("\0x", 2)}});
    // The length 2 given to std::string keeps the NUL in the path; built from the bare literal,
    // the suffix would be empty and the command would simply measure film.mkv.
    EXPECT_EQ(cut.err, "invalid args `path` for command `get_file_size`: the text contains a NUL character");
    auto answer = call("get_file_size", {{"path", 5}});
    ASSERT_TRUE(answer.err);
    EXPECT_TRUE(answer.err->starts_with("invalid args `path` for command `get_file_size`: ")) << *answer.err;
}

}  // namespace
}  // namespace qb::commands
