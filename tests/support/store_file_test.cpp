/*
 * Checks reading a store file and replacing it without losing what was there. Each test works in
 * its own temporary folder, puts something at the path, calls read_store_file or
 * replace_store_file, then looks at the bytes and at the names left in the folder. The helper
 * checked() supplies the rule that separates usable content from damaged content, and names_in()
 * shows whether an old file was set aside or anything extra stayed behind.
 */
#include "core/support/store_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/support/file_bytes.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::support {
namespace {

namespace fs = std::filesystem;

// The names in `folder` that start with `prefix`, sorted.
std::vector<std::string> names_in(const fs::path& folder, const std::string& prefix = "") {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    // Directory iteration has no defined order, so sorting makes the list comparable.
    std::ranges::sort(names);
    return names;
}

// Usable bytes start with "ok"; anything else is damaged.
StoreFileReplacement checked(mode_t mode = 0600) {
    // The two callbacks decide what happens to an existing file: problem_in returns nothing for
    // usable bytes and a description otherwise, and set_aside_failed joins that description with
    // the error into one message. An empty file counts as damaged, since it does not start with
    // "ok".
    return {
        .mode = mode,
        .problem_in = [](std::string_view bytes) -> std::optional<std::string> {
            if (bytes.starts_with("ok")) return std::nullopt;
            return "damaged";
        },
        .set_aside_failed = [](std::string_view problem,
                               std::string_view error) { return std::string(problem) + " / " + std::string(error); }};
}

// The result has two layers: the outer one fails on an error, the inner one is empty when there is
// no file. A missing file is thus a success without bytes, which is why the test checks the outer
// layer first.
TEST(ReadStoreFile, a_missing_file_is_none_a_present_one_its_bytes_and_a_folder_an_error) {
    test::TempDir dir;
    auto missing = read_store_file(dir / "none.json");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);

    test::write_file(dir / "store.json", "ok 1");
    auto present = read_store_file(dir / "store.json");
    ASSERT_TRUE(present && *present);
    EXPECT_EQ(**present, "ok 1");

    fs::create_directory(dir / "folder.json");
    auto folder = read_store_file(dir / "folder.json");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), not_a_regular_file_text);
}

TEST(ReplaceStoreFile, makes_the_folder_and_writes_the_file_with_its_mode) {
    test::TempDir dir;
    const fs::path path = dir / "deep" / "er" / "store.json";
    // Neither "deep" nor "er" exists yet. 0644 differs from the default of checked(), so a mode
    // that was ignored would show.
    ASSERT_TRUE(replace_store_file(path, "ok new", checked(0644)));
    EXPECT_EQ(test::read_file(path), "ok new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(ReplaceStoreFile, a_usable_file_is_replaced_and_nothing_is_set_aside) {
    test::TempDir dir;
    const fs::path path = dir / "store.json";
    test::write_file(path, "ok old");
    ASSERT_TRUE(replace_store_file(path, "ok new", checked()));
    EXPECT_EQ(test::read_file(path), "ok new");
    // The whole listing is compared, so a leftover temporary file would fail this too.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"store.json"});
}

// Both cases must end alike: the new bytes at the path and the old content, whole, under a new
// name. For the folder this means that the file inside it moves along.
TEST(ReplaceStoreFile, a_file_that_cannot_be_used_or_read_is_kept_aside_before_the_write) {
    struct Case {
        const char* what;
        bool folder;  // a folder where the file should be: present but unreadable
    };
    for (const Case c : {Case{"damaged bytes", false}, Case{"a folder in its place", true}}) {
        // Names the case in any failure message, since both share the same checks.
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path path = dir / "store.json";
        if (c.folder) {
            fs::create_directory(path);
            test::write_file(path / "inside", "kept");
        } else {
            test::write_file(path, "{damaged");
        }
        ASSERT_TRUE(replace_store_file(path, "ok new", checked()));
        EXPECT_EQ(test::read_file(path), "ok new");
        const auto aside = names_in(dir.path(), "store.json.unreadable-");
        // Stops the test here if nothing was set aside, because aside[0] is read next.
        ASSERT_EQ(aside.size(), 1u);
        if (c.folder) {
            EXPECT_EQ(test::read_file(dir / aside[0] / "inside"), "kept");
        } else {
            EXPECT_EQ(test::read_file(dir / aside[0]), "{damaged");
        }
    }
}

// With an empty problem_in the old content is not judged: "{anything" would be damaged under
// checked(), yet here it is overwritten and no copy is kept.
TEST(ReplaceStoreFile, without_a_check_any_readable_file_is_replaced) {
    test::TempDir dir;
    const fs::path path = dir / "store.json";
    test::write_file(path, "{anything");
    ASSERT_TRUE(replace_store_file(path, "new", {.mode = 0600, .problem_in = {}, .set_aside_failed = {}}));
    EXPECT_EQ(test::read_file(path), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"store.json"});
}

}  // namespace
}  // namespace qb::support
