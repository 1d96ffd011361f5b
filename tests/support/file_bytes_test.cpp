// Reading a whole file: only a plain file is read, never a pipe, a device
// or a folder, and never more than the caller allows.

#include "core/support/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace qb::support {
namespace {

TEST(ReadFileBytes, a_plain_file_is_read_whole_and_held_to_the_limit) {
    test::TempDir dir;
    const auto path = dir / "film.srt";
    test::write_file(path, std::string(100'000, 'a') + "end");
    EXPECT_EQ(read_file_bytes(path), std::string(100'000, 'a') + "end");
    EXPECT_EQ(read_file_bytes(path, 100'003), std::string(100'000, 'a') + "end");
    EXPECT_EQ(read_file_bytes(path, 100'002), std::unexpected(std::string("larger than 100002 bytes")));
    EXPECT_EQ(regular_file_size(path), 100'003u);
    EXPECT_EQ(read_file_bytes(dir / "missing.srt"),
              std::unexpected(std::string("No such file or directory (os error 2)")));
}

// Each of these used to be read without end (a pipe nobody writes to waits
// for ever, /dev/zero fills the memory) or failed only after opening.
TEST(ReadFileBytes, pipes_devices_and_folders_are_refused_before_a_byte_is_read) {
    test::TempDir dir;
    const auto fifo = dir / "pipe.srt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.srt");
    for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero"), dir / "folder.srt"}) {
        EXPECT_EQ(read_file_bytes(path), std::unexpected(std::string(not_a_regular_file_text))) << path;
        EXPECT_EQ(regular_file_size(path), std::unexpected(std::string(not_a_regular_file_text))) << path;
    }
    // A link to a plain file is read as that file.
    test::write_file(dir / "target.srt", "cues");
    std::filesystem::create_symlink(dir / "target.srt", dir / "link.srt");
    EXPECT_EQ(read_file_bytes(dir / "link.srt"), std::string("cues"));
}

}  // namespace
}  // namespace qb::support
