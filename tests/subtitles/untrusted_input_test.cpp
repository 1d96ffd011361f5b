// The guard around decoding of outside data.

#include "core/support/untrusted_input.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "core/subtitles/pgs_file.h"
#include "tests/fixtures/pgs_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::support {
namespace {

TEST(UntrustedInputGuard, a_failure_inside_becomes_the_user_text_and_an_error_line) {
    // The lambda states int because a body that only throws would deduce void. The exception's
    // what() text has to reach both the user's sentence and the log line.
    const auto result = guard_untrusted_input("PGS reader", []() -> int { throw std::out_of_range("index 9 of 4"); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "QuillBarrow couldn't read this file \u2014 it may be malformed or corrupt. (index 9 of 4)");
    const auto log = log::diagnostics_log_path();
    ASSERT_TRUE(log);
    // The log is searched for the sentence, not compared whole, so other lines and whatever
    // precedes it on its own line don't matter.
    EXPECT_NE(test::read_file(*log).find("PGS reader: panicked while processing untrusted input: index 9 of 4"),
              std::string::npos);
}

TEST(UntrustedInputGuard, a_failure_without_a_message_reads_unknown_error) {
    // An int has no what(), so the guard has to catch more than std::exception and fall back on
    // fixed words.
    const auto result = guard_untrusted_input("VobSub reader", [] { throw 42; });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().ends_with("(unknown error)"));
}

TEST(UntrustedInputGuard, work_that_succeeds_passes_its_result_through) {
    EXPECT_EQ(guard_untrusted_input("x", [] { return 7; }), 7);
}

TEST(PgsFile, a_sup_file_reads_into_timed_pictures_and_a_missing_one_fails) {
    test::TempDir dir;
    test::PgsWriter writer;
    writer.add_picture(1000, 2000, test::GrayImage{.width = 2, .height = 1, .pixels = {255, 0}});
    test::write_file(dir / "track.sup", writer.bytes());
    const auto pictures = subtitles::read_pgs_file(dir / "track.sup");
    ASSERT_TRUE(pictures);
    ASSERT_EQ(pictures->size(), 1u);
    EXPECT_EQ((*pictures)[0].start_ms, 1000);
    EXPECT_EQ((*pictures)[0].end_ms, 2000);

    // A path that doesn't exist comes back as an error value, not as an exception; 2 is the number
    // of ENOENT.
    const auto missing = subtitles::read_pgs_file(dir / "missing.sup");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qb::support
