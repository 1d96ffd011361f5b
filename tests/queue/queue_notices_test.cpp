// The texts of the queue's notifications: a failed file's line, cut to 140
// characters, and the end-of-run summary with the countdown sentence.

#include "desktop/native/queue/queue_notices.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qb::queue {
namespace {

// Each case is a path, an error text or none, and the exact body expected. The limit applies to
// the error text alone: the file name and the colon before it are not counted, and the ellipsis
// comes on top of the 140.
TEST(QueueNotices, a_failure_shows_the_file_name_and_the_first_line_of_its_error_cut_to_140_characters) {
    // Two-byte characters tell a count of characters from a count of bytes: 140 of them are 280
    // bytes and must pass uncut, while 141 lose just the last one.
    const std::string e_acute = "\xC3\xA9";  // one character, two bytes
    std::string long_accented;
    for (int i = 0; i < 141; ++i) long_accented += e_acute;
    std::string cut_accented;
    for (int i = 0; i < 140; ++i) cut_accented += e_acute;
    struct Case {
        std::string path;
        std::optional<std::string> error;
        std::string body;
    };
    // A blank error reads like a missing one. With 137 x, three spaces and "yz" (142 characters),
    // the cut at 140 ends in the spaces, which go before the ellipsis is added. An invalid byte in
    // the name becomes U+FFFD, and a path without a file name is shown whole.
    const std::vector<Case> cases{
        {"/m/Film.mkv", "  ffmpeg failed  ", "Film.mkv: ffmpeg failed"},
        {"/m/Film.mkv", "first\r\nsecond", "Film.mkv: first"},
        {"/m/Film.mkv", "first\nsecond\r", "Film.mkv: first"},
        {"/m/Film.mkv", std::nullopt, "Film.mkv: It couldn't be written."},
        {"/m/Film.mkv", " \n\r\n \t", "Film.mkv: It couldn't be written."},
        {"/m/Film.mkv", std::string(140, 'x'), "Film.mkv: " + std::string(140, 'x')},
        {"/m/Film.mkv", std::string(141, 'x'), "Film.mkv: " + std::string(140, 'x') + "\xE2\x80\xA6"},
        {"/m/Film.mkv", std::string(137, 'x') + "   yz", "Film.mkv: " + std::string(137, 'x') + "\xE2\x80\xA6"},
        {"/m/Film.mkv", long_accented, "Film.mkv: " + cut_accented + "\xE2\x80\xA6"},
        {"/m/Film.mkv", cut_accented, "Film.mkv: " + cut_accented},
        {"/m/Bad\xFF.mkv", "no", "Bad\xEF\xBF\xBD.mkv: no"},
        {"/", "no", "/: no"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_notice_body(c.path, c.error), c.body) << c.path << " / " << c.error.value_or("(none)");
    }
}

TEST(QueueNotices, the_end_of_a_run_counts_its_files_and_announces_the_countdown) {
    using finish::FinishAction;
    struct Case {
        std::uint32_t written, failed, stopped;
        FinishAction action;
        std::string body;
    };
    // A zero count of failed or stopped files is left out, but zero written is still said, as "No
    // files written".
    const std::vector<Case> cases{
        {1, 0, 0, FinishAction::Nothing, "1 file written."},
        {0, 2, 0, FinishAction::Nothing, "No files written, 2 failed."},
        {0, 0, 2, FinishAction::Sleep,
         "No files written, 2 stopped. Going to sleep in 60 seconds. Open QuillBarrow to cancel."},
        {3, 1, 1, FinishAction::Sleep,
         "3 files written, 1 failed, 1 stopped. Going to sleep in 60 seconds. Open QuillBarrow to cancel."},
        {12, 0, 0, FinishAction::Shutdown,
         "12 files written. Shutting down in 60 seconds. Open QuillBarrow to cancel."},
    };
    // The 60 is the number of seconds the countdown sentence names; with FinishAction::Nothing it
    // must not show up.
    for (const auto& c : cases) EXPECT_EQ(queue_finished_body(c.written, c.failed, c.stopped, c.action, 60), c.body);
}

}  // namespace
}  // namespace qb::queue
