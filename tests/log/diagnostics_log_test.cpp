/*
 * Checks the diagnostics log, from the text of one entry to the cut of a file that has grown too
 * large. The layout is tested on format_log_entry alone with fixed times. The other tests write
 * through log_line into a temporary data folder, often over a log prepared with write_file, and
 * split what they read back with lines_of. The cut comes before the append, so a long log ends up
 * as its last 5000 lines plus the new entry.
 */
#include "core/log/diagnostics_log.h"

#include <atomic>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace qb::log {
namespace {

using test::read_file;
using test::write_file;

// Splits at LF only, so a CR stays in its line and shows up in comparisons. A final LF adds no
// empty line, while a last piece without one still counts: "a\nb\n" and "a\nb" both give two
// lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Each test gets its own data folder.
class DiagnosticsLog : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the folder must exist before the
    // variable can name it, and the variable's guard goes before the folder does.
    test::TempDir m_config;
    test::ScopedEnv m_env{"XDG_CONFIG_HOME", m_config.path().c_str()};
    // Spelled out here rather than taken from diagnostics_log_path(), so that the first test can
    // compare the two.
    std::filesystem::path m_log = m_config.path() / "QuillBarrow" / "diagnostics.log";
};

// The level is padded to five characters but never shortened: "WARN" gets one extra space,
// "VERBOSE" pushes the message along, and an empty level leaves seven spaces after the bracket.
// Times before 1970 are shown as the epoch, milliseconds keep three digits (42 gives 042), and CR
// and LF in a message become visible escapes.
TEST(DiagnosticsLogFormat, entries_have_the_exact_layout_for_every_level) {
    // 2025-03-07 14:05:09.042 UTC
    const long long march_7 = 1741356309042;
    struct Case {
        long long millis;
        const char* level;
        const char* message;
        const char* expected;
    } cases[] = {
        {march_7, "WARN", "could not create", "[2025-03-07 14:05:09.042Z] WARN  could not create"},
        {march_7, "INFO", "x", "[2025-03-07 14:05:09.042Z] INFO  x"},
        {march_7, "ERROR", "boom", "[2025-03-07 14:05:09.042Z] ERROR boom"},
        {march_7, "VERBOSE", "long level", "[2025-03-07 14:05:09.042Z] VERBOSE long level"},
        {march_7, "", "", "[2025-03-07 14:05:09.042Z]       "},
        {0, "INFO", "epoch", "[1970-01-01 00:00:00.000Z] INFO  epoch"},
        {-5000, "INFO", "before 1970", "[1970-01-01 00:00:00.000Z] INFO  before 1970"},
        {951782400999, "INFO", "leap day", "[2000-02-29 00:00:00.999Z] INFO  leap day"},
        {253402300799999, "INFO", "far", "[9999-12-31 23:59:59.999Z] INFO  far"},
        {march_7, "INFO", "a\nb\r\nc", "[2025-03-07 14:05:09.042Z] INFO  a\\nb\\r\\nc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_log_entry(c.millis, c.level, c.message), c.expected) << c.message;
    }
}

TEST_F(DiagnosticsLog, log_line_appends_one_lf_ended_entry_in_the_data_folder) {
    // Asserted before anything is written, since the reads below look for the log at this path.
    ASSERT_EQ(diagnostics_log_path(), m_log);
    log_line(Level::Info, "first");
    log_line(Level::Warn, "second \xE2\x80\x94 dash");
    auto lines = lines_of(read_file(m_log));
    ASSERT_EQ(lines.size(), 2u);
    std::regex entry(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z\] (INFO |WARN ) .*)");
    EXPECT_TRUE(std::regex_match(lines[0], entry)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("] INFO  first"));
    EXPECT_TRUE(lines[1].ends_with("] WARN  second \xE2\x80\x94 dash"));
    // lines_of would count two lines even if the last had no LF, so the ending is checked on the
    // raw bytes.
    EXPECT_EQ(read_file(m_log).back(), '\n');
}

// One entry must stay one line, because a reader of the log tells entries apart by line. The text
// after the break is still there, but behind a literal backslash and n instead of at the start of
// a line.
TEST_F(DiagnosticsLog, a_message_with_line_breaks_cannot_forge_entries) {
    log_line(Level::Info, "innocent\n[2025-01-01 00:00:00.000Z] ERROR forged\r");
    auto lines = lines_of(read_file(m_log));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("innocent\\n[2025-01-01 00:00:00.000Z] ERROR forged\\r"));
}

// 5120 lines of 1023 characters and a LF: exactly the threshold.
std::string lines_totalling(std::size_t bytes, char fill = 'x') {
    std::string text;
    std::size_t n = 0;
    // Adds whole lines of 1024 bytes only, so the result is rounded down to a multiple of 1024 and
    // is empty below that.
    while (text.size() + 1024 <= bytes) {
        std::string line = std::to_string(n++);
        // The line number stays in front of the filling, which lets a test see which lines
        // outlived a cut.
        line.resize(1023, fill);
        text += line + "\n";
    }
    return text;
}

TEST_F(DiagnosticsLog, a_file_at_the_threshold_is_cut_to_its_last_5000_lines_one_byte_less_is_not) {
    // 5120 × 1024 is 5,242,880 bytes. The assertion after this fails if the threshold is changed
    // to something the line length no longer divides, which would spoil the boundary tested here.
    auto at_threshold = lines_totalling(log_rotation_threshold);
    ASSERT_EQ(at_threshold.size(), log_rotation_threshold);

    write_file(m_log, at_threshold);
    log_line(Level::Info, "after cut");
    auto lines = lines_of(read_file(m_log));
    ASSERT_EQ(lines.size(), 5001u);
    EXPECT_TRUE(lines[0].starts_with("120x"));  // lines 0..119 of 5120 dropped
    EXPECT_TRUE(lines[4999].starts_with("5119x"));
    EXPECT_TRUE(lines[5000].ends_with("INFO  after cut"));

    // Dropping the first character leaves all 5120 lines in place, so only the size differs from
    // the case above: 5120 old lines and one new make 5121.
    auto below = at_threshold.substr(1);  // 5,242,879 bytes
    write_file(m_log, below);
    log_line(Level::Info, "no cut");
    EXPECT_EQ(lines_of(read_file(m_log)).size(), 5121u);
}

TEST_F(DiagnosticsLog, a_cut_normalises_crlf_and_a_last_line_without_lf) {
    std::string text;
    // Each line takes 1802 bytes with its CRLF, so 3000 of them and the ten last characters make
    // 5,406,010 bytes, over the threshold. With only 3001 lines nothing is dropped, and the
    // rewriting of line ends is all the cut does.
    for (int i = 0; i < 3000; ++i) text += std::string(1800, 'a' + i % 26) + "\r\n";
    text += "no newline";
    ASSERT_GE(text.size(), log_rotation_threshold);
    write_file(m_log, text);
    log_line(Level::Info, "next");
    auto after = read_file(m_log);
    EXPECT_EQ(after.find('\r'), std::string::npos);
    auto lines = lines_of(after);
    // 3000 long lines, the unended one and the new entry. Had the cut not ended "no newline" with
    // a LF, the entry would have been glued to it and the count would be 3001.
    ASSERT_EQ(lines.size(), 3002u);
    EXPECT_EQ(lines[0], std::string(1800, 'a'));
    EXPECT_EQ(lines[3000], "no newline");
    EXPECT_TRUE(lines[3001].ends_with("INFO  next"));
}

// A log damaged by an older version used to be skipped by every cut and
// grow for ever; it is cut like any other, its bad bytes replaced.
TEST_F(DiagnosticsLog, a_file_with_bytes_that_are_not_utf8_is_still_cut_with_them_replaced) {
    auto text = lines_totalling(log_rotation_threshold + 4096);
    // Ten bytes from the end is inside the filling of the last line, which every cut keeps. A bad
    // byte near the start would be dropped with the oldest lines and prove nothing.
    const auto last_lines_start = text.size() - 10;
    text[last_lines_start] = '\xFF';
    write_file(m_log, text);
    log_line(Level::Info, "cut");
    auto after = read_file(m_log);
    EXPECT_LT(after.size(), log_rotation_threshold);
    EXPECT_NE(after.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(after.find('\xFF'), std::string::npos);
    // 5124 lines went in, so this count shows that the cut took place and that the replaced byte
    // split or joined no line.
    EXPECT_EQ(lines_of(after).size(), log_lines_kept + 1);
}

TEST_F(DiagnosticsLog, messages_with_bytes_that_are_not_utf8_are_written_as_utf8) {
    struct Case {
        std::string message;
        std::string written;
    };
    // Each byte that can't begin a character gets its own replacement mark, but a valid beginning
    // that breaks off, such as E2 80, gets one for the whole piece. ED A0 80 gets three, as A0 may
    // not follow ED in UTF-8.
    const std::vector<Case> cases = {
        {"tools folder /opt/\xFF\xFEqb", "tools folder /opt/\xEF\xBF\xBD\xEF\xBF\xBDqb"},
        {"cut \xE2\x80", "cut \xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80 and a line\nbreak",
         "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD and a line\\nbreak"},
        {"fine \xC3\xA9", "fine \xC3\xA9"},
    };
    for (const Case& c : cases) {
        const std::string entry = format_log_entry(0, "WARN", c.message);
        EXPECT_EQ(entry, "[1970-01-01 00:00:00.000Z] WARN  " + c.written) << c.message;
    }
}

// A start from a folder whose name is not UTF-8 wrote that name raw; from
// then on the log was never cut. Now its entries are UTF-8, and a long log
// is cut at its limit all the same.
TEST_F(DiagnosticsLog, a_log_fed_names_that_are_not_utf8_stays_cuttable) {
    const std::string line(900, 'z');
    // An entry takes 958 bytes once its two bad bytes have become three each, so 6000 of them
    // would reach 5,748,000 bytes if nothing were cut.
    for (int i = 0; i < 6000; ++i) log_line(Level::Warn, "tools folder /srv/\xFF\xC0" + line);
    const auto after = read_file(m_log);
    // Cut once on the way: never past the limit by more than one entry,
    // and fewer lines than were written.
    EXPECT_LT(after.size(), log_rotation_threshold + 1000);
    EXPECT_LT(lines_of(after).size(), 6000u);
    EXPECT_EQ(after.find('\xFF'), std::string::npos);
}

// log_line has no way to report a failure here: the entry is lost, and the caller goes on as if it
// had been written.
TEST_F(DiagnosticsLog, an_unusable_data_folder_never_fails_the_caller) {
    // The configuration "folder" is a plain file: nothing can be created in it.
    auto blocker = m_config.path() / "blocker";
    write_file(blocker, "not a folder");
    test::ScopedEnv env("XDG_CONFIG_HOME", blocker.c_str());
    log_line(Level::Error, "lost quietly");
    EXPECT_EQ(read_file(blocker), "not a folder");
}

TEST_F(DiagnosticsLog, eight_threads_logging_across_a_cut_lose_no_entry) {
    // Over the threshold in 6144 lines, so the first entry cuts the file
    // while the other threads keep appending; after the cut it stays small.
    std::string text;
    // 6144 × 854 is 5,246,976 bytes, just over the threshold. The 5000 lines kept take 4,270,000,
    // and 1200 short entries can't bring that back up to it.
    for (int i = 0; i < 6144; ++i) text += std::string(853, 'p') + "\n";
    ASSERT_GE(text.size(), log_rotation_threshold);
    write_file(m_log, text);

    constexpr int threads = 8, per_thread = 150;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int k = 0; k < per_thread; ++k) {
                log_line(Level::Info, "entry " + std::to_string(t) + "-" + std::to_string(k));
            }
        });
    }
    // The file is read only after every thread has ended, so a missing entry is lost and not
    // merely late.
    for (auto& w : workers) w.join();

    std::set<std::string> seen;
    for (const auto& line : lines_of(read_file(m_log))) {
        auto at = line.find("INFO  entry ");
        // The 12 characters of the searched text are skipped, which leaves a key such as "3-17".
        // Keys are unique to a thread and a turn, so the set must reach 8 × 150 = 1200.
        if (at != std::string::npos) seen.insert(line.substr(at + 12));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
}

}  // namespace
}  // namespace qb::log
