/*
 * Checks how external tools are found, how the result is worded for the log, and how the
 * process-wide table of paths behaves. The find_tool tests pass an explicit ToolSearch and thus do
 * not depend on the tools installed on the machine. The death tests use the real PATH variable and
 * the shared table, each in a child process, so neither carries over to other tests.
 */
#include "core/tools/tool_lookup.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::tools {
namespace {

using test::TempDir;
using test::write_script;

// One name for each line that a full resolution logs; the count of 6 further down depends on it.
const char* const all_tools[] = {"ffmpeg", "ffprobe", "mkvmerge", "mkvextract", "mkvpropedit", "tesseract"};

// The scripts only need to exist and be executable, as no test here runs them.
void install_tools(const std::filesystem::path& dir, std::initializer_list<const char*> names) {
    for (const char* name : names) write_script(dir / name, "exit 0");
}

// Each name covers one rule: ffmpeg is in the tools folder and on PATH, mkvmerge in both PATH
// folders, tesseract only in the second and ffprobe nowhere.
TEST(FindTool, the_tools_folder_beats_path_and_path_folders_go_in_order) {
    TempDir bundle, first, second;
    install_tools(bundle.path(), {"ffmpeg"});
    install_tools(first.path(), {"ffmpeg", "mkvmerge"});
    install_tools(second.path(), {"mkvmerge", "tesseract"});
    ToolSearch search{bundle.path(), first.path().string() + ":" + second.path().string()};

    EXPECT_EQ(find_tool("ffmpeg", search), bundle / "ffmpeg");
    EXPECT_EQ(find_tool("mkvmerge", search), first / "mkvmerge");
    EXPECT_EQ(find_tool("tesseract", search), second / "tesseract");
    EXPECT_EQ(find_tool("ffprobe", search), std::nullopt);
}

// A bad candidate must not end the search. ffmpeg is a folder in the first two places and ffprobe
// lacks the execute bit in the second, so both have to come from the last folder.
TEST(FindTool, candidates_that_are_not_runnable_files_are_skipped) {
    TempDir bundle, on_path;
    std::filesystem::create_directory(bundle / "ffmpeg");  // a folder named like the tool
    test::write_file(on_path / "ffprobe", "not executable");
    std::filesystem::create_directory(on_path / "ffmpeg");
    TempDir later;
    install_tools(later.path(), {"ffmpeg", "ffprobe"});
    // create_symlink takes the target first and the new link second.
    std::filesystem::create_symlink(later / "ffmpeg", on_path / "mkvmerge");      // a link to a runnable file
    std::filesystem::create_symlink(on_path / "missing", on_path / "tesseract");  // a dangling link
    ToolSearch search{bundle.path(), on_path.path().string() + ":" + later.path().string()};

    EXPECT_EQ(find_tool("ffmpeg", search), later / "ffmpeg");
    EXPECT_EQ(find_tool("ffprobe", search), later / "ffprobe");
    // The result is the path of the link, not of the file it points to.
    EXPECT_EQ(find_tool("mkvmerge", search), on_path / "mkvmerge");
    EXPECT_EQ(find_tool("tesseract", search), std::nullopt);
}

// Shells take an empty PATH entry as the current folder, which would let a file in whatever folder
// the program was started from pass for a tool.
TEST(FindTool, empty_path_entries_never_mean_the_current_folder) {
    TempDir dir;
    install_tools(dir.path(), {"ffmpeg"});
    // Without PWD, the lookup has only the real working folder to go by.
    test::ScopedEnv keep_pwd("PWD", nullptr);
    auto old = std::filesystem::current_path();
    // The working folder belongs to the whole process, so both lookups run first and it is put
    // back before the checks and before the scratch folder is deleted.
    std::filesystem::current_path(dir.path());
    // "::" holds nothing but empty entries; the next call covers one left by a trailing colon.
    auto found = find_tool("ffmpeg", ToolSearch{std::nullopt, std::string("::")});
    auto found_trailing = find_tool("ffmpeg", ToolSearch{std::nullopt, std::string("/nonexistent:")});
    std::filesystem::current_path(old);
    EXPECT_EQ(found, std::nullopt);
    EXPECT_EQ(found_trailing, std::nullopt);
}

// The tools folder lacks only mkvpropedit, and PATH offers ffmpeg as well. The first row thus
// shows that a bundled tool keeps its label when PATH has the same name, and that a tool taken
// from PATH in spite of a tools folder is marked.
TEST(ToolResolutionLines, name_the_source_of_every_tool) {
    TempDir bundle, on_path;
    install_tools(bundle.path(), {"ffmpeg", "ffprobe", "mkvmerge", "mkvextract", "tesseract"});
    install_tools(on_path.path(), {"ffmpeg", "mkvpropedit"});
    const std::string path_env = on_path.path().string();
    // The UTF-8 bytes of a dash with a space on either side.
    const std::string dash = " \xE2\x80\x94 ";

    struct Case {
        const char* what;
        ToolSearch search;
        std::vector<std::string> expected;
    } cases[] = {
        {"bundle with one tool missing",
         {bundle.path(), path_env},
         {"resolved ffmpeg [bundled] -> " + (bundle / "ffmpeg").string(),
          "resolved ffprobe [bundled] -> " + (bundle / "ffprobe").string(),
          "resolved mkvmerge [bundled] -> " + (bundle / "mkvmerge").string(),
          "resolved mkvextract [bundled] -> " + (bundle / "mkvextract").string(),
          "resolved mkvpropedit [PATH" + dash + "EXPECTED IN BUNDLE, check packaging] -> " +
              (on_path / "mkvpropedit").string(),
          "resolved tesseract [bundled] -> " + (bundle / "tesseract").string()}},
        {"no tools folder",
         {std::nullopt, path_env},
         {"resolved ffmpeg [PATH] -> " + (on_path / "ffmpeg").string(), "resolved ffprobe -> not found",
          "resolved mkvmerge -> not found", "resolved mkvextract -> not found",
          "resolved mkvpropedit [PATH] -> " + (on_path / "mkvpropedit").string(), "resolved tesseract -> not found"}},
        {"no tools folder and no PATH",
         {std::nullopt, std::nullopt},
         {"resolved ffmpeg -> not found", "resolved ffprobe -> not found", "resolved mkvmerge -> not found",
          "resolved mkvextract -> not found", "resolved mkvpropedit -> not found", "resolved tesseract -> not found"}},
    };
    for (const auto& c : cases) {
        auto paths = resolve_tool_paths(c.search);
        // The whole list is compared, so the order of the tools matters as well as the wording.
        EXPECT_EQ(tool_resolution_lines(paths, c.search.tools_dir), c.expected) << c.what;
    }
}

// ".../tools" is also the start of ".../tools-extra/ffmpeg", so comparing the paths as plain text
// would label this tool as bundled. The comparison has to go by whole folder names.
TEST(ToolResolutionLines, a_folder_sharing_a_name_prefix_is_not_the_bundle) {
    TempDir base;
    auto bundle = base / "tools";
    auto lookalike = base / "tools-extra";
    install_tools(lookalike, {"ffmpeg"});
    // The tools folder exists but is empty, so the search moves on to PATH.
    std::filesystem::create_directories(bundle);
    auto paths = resolve_tool_paths(ToolSearch{bundle, lookalike.string()});
    auto lines = tool_resolution_lines(paths, bundle);
    EXPECT_EQ(lines[0], "resolved ffmpeg [PATH \xE2\x80\x94 EXPECTED IN BUNDLE, check packaging] -> " +
                            (lookalike / "ffmpeg").string());
}

// The process-wide table is set once, so this runs in a fresh process.
TEST(ToolPathsDeathTest, concurrent_first_calls_share_one_table_and_one_set_of_log_lines) {
    // This style starts the test program anew for the child, which runs the set-up above
    // EXPECT_EXIT again and begins with no table.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir bundle, on_path;
    for (const char* name : all_tools) write_script(bundle / name, "exit 0");
    install_tools(on_path.path(), {"ffmpeg"});
    // The child reports through its exit code, which is 0 only if all conditions hold. Each thread
    // writes its own element of seen, and all are joined before the results are compared.
    EXPECT_EXIT(
        {
            ::setenv("PATH", on_path.path().c_str(), 1);
            set_app_tools_dir(bundle.path());
            set_app_tools_dir(std::nullopt);  // ignored: the first call wins
            std::vector<ToolPaths> seen(8);
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = tool_paths(); });
            for (auto& t : threads) t.join();
            bool same = true;
            for (const auto& table : seen) same = same && table == seen[0];
            bool bundled = seen[0].ffmpeg == bundle / "ffmpeg";
            auto log = test::read_file(*log::diagnostics_log_path());
            std::size_t count = 0;
            for (std::size_t at = log.find("resolved "); at != std::string::npos; at = log.find("resolved ", at + 1)) {
                // Six hits are one line per tool; a second resolution by a racing thread would
                // raise the count to twelve.
                ++count;
            }
            std::exit(same && bundled && count == 6 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// With nowhere to search, the table must equal a default ToolPaths, and the misses must still be
// logged. The first and last tool stand for the whole list.
TEST(ToolPathsDeathTest, without_path_or_tools_folder_every_tool_is_not_found) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::unsetenv("PATH");
            set_app_tools_dir(std::nullopt);
            bool empty = tool_paths() == ToolPaths{};
            auto log = test::read_file(*log::diagnostics_log_path());
            bool logged = log.find("INFO  resolved ffmpeg -> not found\n") != std::string::npos &&
                          log.find("INFO  resolved tesseract -> not found\n") != std::string::npos;
            std::exit(empty && logged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A test that puts a fake tool first on PATH finds it, and the tests after it
// find the real tools again once PATH is restored; an unchanged PATH keeps
// the table and logs nothing more.
TEST(ToolPathsDeathTest, a_changed_path_is_resolved_again_and_an_unchanged_one_is_kept) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir first, second;
    install_tools(first.path(), {"ffmpeg"});
    install_tools(second.path(), {"ffmpeg"});
    // No tools folder is set in this child, so ffmpeg can only come from PATH, and each comparison
    // shows which PATH the table was built from.
    EXPECT_EXIT(
        {
            ::setenv("PATH", first.path().c_str(), 1);
            bool found_first = tool_paths().ffmpeg == first / "ffmpeg" && tool_paths().ffmpeg == first / "ffmpeg";
            ::setenv("PATH", second.path().c_str(), 1);
            bool found_second = tool_paths().ffmpeg == second / "ffmpeg";
            ::setenv("PATH", first.path().c_str(), 1);
            bool found_first_again = tool_paths().ffmpeg == first / "ffmpeg";
            auto log = test::read_file(*log::diagnostics_log_path());
            std::size_t count = 0;
            for (std::size_t at = log.find("resolved ffmpeg"); at != std::string::npos;
                 at = log.find("resolved ffmpeg", at + 1)) {
                // Three resolutions are expected for four calls: the first folder, the second, and
                // the first again. The repeated call under the same PATH adds no line, while going
                // back to an earlier PATH does, so only the latest table is kept.
                ++count;
            }
            std::exit(found_first && found_second && found_first_again && count == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qb::tools
