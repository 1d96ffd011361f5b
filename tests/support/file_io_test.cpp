/*
 * Tests the file helpers against real files in temporary folders: replacing a file in one step,
 * clearing what an interrupted replacement left, setting a broken file aside, and writing a whole
 * buffer to a descriptor. The checks look at what is left on disk as well as at the result, since
 * a stray temporary file or a lost old file would not show in a return value. The last test uses a
 * pipe and a second thread in place of a file.
 */
#include "core/support/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace qb::support {
namespace {

// Counts entries of any type, without going into subfolders. After a replacement the answer must
// be 1; a temporary file left behind would make it 2.
std::size_t files_in(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST(ReplaceFileAtomically, writes_the_new_bytes_with_the_mode_asked_and_leaves_no_temporary_file) {
    test::TempDir dir;
    const auto path = dir / "store.json";
    test::write_file(path, "old");
    ASSERT_TRUE(replace_file_atomically(path, "new bytes", 0640));
    EXPECT_EQ(test::read_file(path), "new bytes");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_mode also carries the file type, so the mask keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(files_in(dir.path()), 1u);
}

// A file whose name is at or near the limit of a name: the temporary name
// beside it gives way (the name cut between characters), not the write.
TEST(ReplaceFileAtomically, a_name_at_the_limit_is_replaced_as_any_other) {
    auto repeated = [](std::string_view one, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += one;
        return text;
    };
    // The names are 255, 247 and 253 bytes long. A marker such as ".qbtmp-AbC123" takes 13 more,
    // so each would pass the usual limit of 255 bytes unless cut. The second and third use
    // characters of three and four bytes, where a cut at any byte could split one.
    for (const std::string& name : {repeated("a", 250) + ".json", repeated("\xE5\xBD\xB1", 81) + ".srt",
                                    repeated("\xF0\x9F\x8E\xAC", 62) + ".json"}) {
        test::TempDir dir;
        const auto path = dir / name;
        test::write_file(path, "old");
        const auto replaced = replace_file_atomically(path, "new bytes");
        // The streamed message is evaluated only when the assertion fails, so error() is not read
        // from a result that holds a value.
        ASSERT_TRUE(replaced) << name.size() << " bytes: " << replaced.error();
        EXPECT_EQ(test::read_file(path), "new bytes");
        EXPECT_EQ(files_in(dir.path()), 1u);
    }
}

TEST(ReplaceFileAtomically, a_folder_that_cannot_be_written_leaves_the_old_file_and_says_why) {
    if (::geteuid() == 0) {
        // root writes anywhere: use a path whose folder does not exist instead.
        test::TempDir dir;
        auto result = replace_file_atomically(dir / "missing" / "store.json", "x");
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().ends_with("(os error 2)")) << result.error();
        return;
    }
    test::TempDir dir;
    const auto path = dir / "store.json";
    test::write_file(path, "old");
    ::chmod(dir.path().c_str(), 0500);
    auto result = replace_file_atomically(path, "new");
    ::chmod(dir.path().c_str(), 0700);
    // The folder gets its write permission back before this assertion, which leaves the test at
    // once on failure; at mode 0500 its entries could not be deleted.
    ASSERT_FALSE(result);
    EXPECT_EQ(test::read_file(path), "old");
}

TEST(RemoveStaleReplacementFiles, deletes_only_our_own_leftovers) {
    test::TempDir dir;
    test::write_file(dir / "settings.json", "{}");
    test::write_file(dir / "settings.json.qbtmp-AbC123", "half");
    test::write_file(dir / "presets.json.qbtmp-zzzzzz", "half");
    test::write_file(dir / "notes.qbtmp-short", "keep: not six characters");
    test::write_file(dir / ".qbtmp-AbC123", "keep: no file name before the marker");
    // The name fits the pattern of a leftover; only being a folder spares it.
    std::filesystem::create_directory(dir / "folder.qbtmp-AbC123");
    // The leftover of a long name, cut to fit the marker.
    test::write_file(dir / (std::string(242, 'a') + ".qbtmp-AbC123"), "half");
    // The three are the settings and presets leftovers and the long name, which is 242 + 13 = 255
    // bytes.
    EXPECT_EQ(remove_stale_replacement_files(dir.path()), 3u);
    EXPECT_TRUE(std::filesystem::exists(dir / "settings.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "notes.qbtmp-short"));
    EXPECT_TRUE(std::filesystem::exists(dir / ".qbtmp-AbC123"));
    EXPECT_TRUE(std::filesystem::exists(dir / "folder.qbtmp-AbC123"));
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.qbtmp-AbC123"));
}

TEST(SetAsideUnreadableFile, moves_the_file_beside_itself_under_a_dated_name) {
    test::TempDir dir;
    const auto path = dir / "presets.json";
    test::write_file(path, "{not json");
    auto aside = set_aside_unreadable_file(path, "expected a value");
    // Stops the test here on failure, because `aside` is dereferenced below.
    ASSERT_TRUE(aside);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(aside->filename().string().starts_with("presets.json.unreadable-"));
    EXPECT_EQ(test::read_file(*aside), "{not json");
    EXPECT_FALSE(set_aside_unreadable_file(dir / "absent.json", "gone"));
}

TEST(WriteAll, writes_everything_through_a_pipe_larger_than_its_buffer) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd reader{fds[0]};
    UniqueFd writer{fds[1]};
    // One mebibyte is far more than a pipe holds by default, so the write can finish only while
    // the other thread keeps reading.
    const std::string bytes(1 << 20, 'q');
    std::string got;
    std::thread drain([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(reader.get(), buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(write_all(writer.get(), bytes));
    // Closing the write end makes read() return 0 and ends the thread's loop; without it the join
    // would wait for ever. `got` is read only after that join.
    writer.reset();
    drain.join();
    EXPECT_EQ(got, bytes);
}

}  // namespace
}  // namespace qb::support
