// Running the edit tools: which failure text a failed run gives, and how
// mkvmerge gets arguments that begin with "@". Fake tools stand in for the
// real ones; edit_real_tools_test.cpp runs the real ones.

#include "core/edits/mkvtoolnix_runner.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace qb::edits {
namespace {

namespace fs = std::filesystem;

// The rules form a ladder, and the order of the cases follows it: a damaged file, then errors,
// then warnings, then stderr, then the last line of stdout that isn't progress, then a fixed text.
// Errors and warnings are cut to the first two different ones and joined by a space, so three
// warnings give "first second". ffmpeg's stderr is cut to its last three lines that aren't empty:
// "a, b, (empty), c, d" gives b, c and d.
TEST(MkvToolNixRunner, the_failure_text_comes_from_the_first_rule_that_finds_one) {
    struct Case {
        const char* what;
        std::string out;
        std::string err;
        bool ffmpeg;
        std::string expected;
    };
    const Case cases[] = {
        {"warnings only", "Warning: first\r\nWarning: second\nWarning: third\n", "", false, "first second"},
        {"errors before warnings", "Warning: w\nError: e1\nError: e2\nError: e3\n", "", false, "e1 e2"},
        {"a repeated error counts once", "Error: same\nError: same\n", "", false, "same"},
        {"a file name in front is dropped", "Error: Heat.mkv: The file could not be opened.\n", "", false,
         "The file could not be opened."},
        {"only the shortest file name goes", "Error: a.b.cd: x.mkv: rest\n", "", false, "x.mkv: rest"},
        {"damage wins over earlier errors", "Error: e\nError in the Matroska file structure at 12\n", "", false,
         std::string(damaged_file_text)},
        {"stderr as a whole", "Progress: 10%\n", "  line one\nline two \n", false, "line one\nline two"},
        {"ffmpeg keeps its last lines", "", "a\nb\n\nc\nd\n", true, "b\nc\nd"},
        {"last line that is not progress", "Sentence.\nProgress: 50%\n", "", false, "Sentence."},
        {"progress only", "Progress: 10%\rProgress: 20%\n", "", false, std::string(silent_failure_text)},
        {"nothing at all", "", "", false, std::string(silent_failure_text)},
        {"invalid UTF-8 replaced", "Error: bad \xff byte\n", "", false, "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tool_failure_message(c.out, c.err, c.ffmpeg), c.expected) << c.what;
    }
}

TEST(MkvToolNixRunner, mkvmerge_is_recognised_by_its_name_in_any_case) {
    EXPECT_TRUE(is_mkvmerge_program("/usr/bin/mkvmerge"));
    // Upper case and an ".exe" ending still count as mkvmerge, while "mkvmerge2" doesn't: the rest
    // of the name has to match as a whole.
    EXPECT_TRUE(is_mkvmerge_program("C/MKVMERGE.EXE"));
    EXPECT_TRUE(is_mkvmerge_program("mkvmerge"));
    EXPECT_FALSE(is_mkvmerge_program("/usr/bin/mkvpropedit"));
    EXPECT_FALSE(is_mkvmerge_program("/usr/bin/mkvmerge2"));
    EXPECT_FALSE(is_mkvmerge_program("/x/.."));
}

class FakeTool : public ::testing::Test {
protected:
    // A tool that records its arguments (one a line) and, for an options
    // file, that file's contents, then runs `body`.
    fs::path tool(const std::string& name, const std::string& body) {
        const fs::path path = m_dir / name;
        // The log is appended to, so a second run in one test adds to the first unless the log is
        // removed. The options file is copied while the tool runs, because the runner deletes it
        // afterwards. The body comes last, so its exit code or signal is the one the runner sees.
        test::write_script(path, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log().string() +
                                     "'; case \"$a\" in @*) cat \"${a#@}\" > '" + options().string() +
                                     "';; esac; done\n" + body);
        return path;
    }
    fs::path log() const { return m_dir / "args.log"; }
    fs::path options() const { return m_dir / "options.json"; }

    test::TempDir m_dir;
    // A folder apart from the one with the scripts and logs, so that finding it empty proves the
    // options file is gone. It has to be declared before m_tmpdir, which reads its path when it is
    // built and is destroyed before it.
    test::TempDir m_temp;
    test::ScopedEnv m_tmpdir{"TMPDIR", m_temp.path().c_str()};
};

TEST_F(FakeTool, an_argument_beginning_with_at_sends_mkvmerge_every_argument_in_an_options_file) {
    const auto mkvmerge = tool("MKVMERGE.EXE", "exit 0");
    // Only "@home" begins with "@", but one such argument is enough to move all those after the
    // program name into the file. The backslash and the quotes are there to test the JSON
    // escaping.
    const auto result = run_mkvtoolnix({mkvmerge.string(), "-o", "/o/a\\b.mkv", "--title", "@home", "/s \"x\".mkv"});
    EXPECT_TRUE(result.ok) << result.message;
    const std::string args = test::read_file(log());
    EXPECT_TRUE(args.starts_with("@" + m_temp.path().string() + "/quillbarrow_")) << args;
    EXPECT_TRUE(args.ends_with(".json\n")) << args;
    EXPECT_EQ(test::read_file(options()), R"(["-o","/o/a\\b.mkv","--title","@home","/s \"x\".mkv"])");
    EXPECT_TRUE(fs::is_empty(m_temp.path())) << "the options file is deleted";
}

TEST_F(FakeTool, other_tools_and_plain_arguments_are_passed_unchanged) {
    const auto mkvpropedit = tool("mkvpropedit", "exit 0");
    // mkvpropedit gets "@file" as it is, because the options file is made for mkvmerge alone.
    EXPECT_TRUE(run_mkvtoolnix({mkvpropedit.string(), "@file", "--set", "title=@x"}).ok);
    EXPECT_EQ(test::read_file(log()), "@file\n--set\ntitle=@x\n");

    // Both files have to go before the second run. The log would grow, and the script's
    // redirection has already made options.json, since "@file" matched its "@*" pattern even
    // though there was nothing useful to copy.
    fs::remove(log());
    fs::remove(options());
    const auto mkvmerge = tool("mkvmerge", "exit 0");
    // The empty argument must survive as an empty line in the log, and an "@" inside an argument
    // doesn't call for an options file.
    EXPECT_TRUE(run_mkvtoolnix({mkvmerge.string(), "", "a@b"}).ok);
    EXPECT_EQ(test::read_file(log()), "\na@b\n");
    EXPECT_FALSE(fs::exists(options()));
}

TEST_F(FakeTool, only_exit_code_zero_is_success) {
    const auto warns = tool("mkvmerge", "echo 'Warning: only a warning'; exit 1");
    // mkvmerge exits with 1 when it finished with warnings; the runner still counts that as a
    // failure and gives the warning as the message.
    EXPECT_EQ(run_mkvtoolnix({warns.string()}), (ToolRunResult{.ok = false, .message = "only a warning"}));
    const auto fine = tool("mkvpropedit", "echo 'Warning: fine'; exit 0");
    EXPECT_EQ(run_mkvtoolnix({fine.string()}), (ToolRunResult{.ok = true}));
    // The script's shell kills itself, so the run ends by a signal instead of an exit code, and
    // the message is built from the tool's name and the signal.
    const auto killed = tool("ffmpeg", "kill -9 $$");
    EXPECT_EQ(run_mkvtoolnix({killed.string()}),
              (ToolRunResult{.ok = false, .message = "ffmpeg was killed by signal 9 (SIGKILL)"}));
    // What a killed tool printed last says nothing of how far it got.
    const auto killed_after_saying_done =
        tool("mkvpropedit", "echo 'The changes are written to the file.'; echo 'Error: late' >&2; kill -TERM $$");
    EXPECT_EQ(run_mkvtoolnix({killed_after_saying_done.string()}),
              (ToolRunResult{.ok = false, .message = "mkvpropedit was killed by signal 15 (SIGTERM)"}));
}

TEST_F(FakeTool, a_missing_tool_gives_the_system_text_and_leaves_no_options_file) {
    // The program was not created in m_dir, and "@x" makes the runner write an options file for
    // it. That file has to be deleted on the path where the start fails too.
    const auto result = run_mkvtoolnix({(m_dir / "mkvmerge").string(), "@x"});
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("No such file or directory"), std::string::npos) << result.message;
    EXPECT_TRUE(fs::is_empty(m_temp.path()));
}

}  // namespace
}  // namespace qb::edits
