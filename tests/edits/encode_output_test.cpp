// Where an encode writes: the planned name, and the unnamed file that gets
// that name only on success and never replaces a file.

#include "core/edits/encode_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace qb::edits {
namespace {

namespace fs = std::filesystem;

TEST(EncodeOutputPath, follows_the_rename_the_destination_and_never_an_existing_file) {
    test::TempDir dir;
    const fs::path src = dir / "src";
    const fs::path lib = dir / "lib";
    fs::create_directories(src);
    fs::create_directories(lib);
    // These three files decide which names are taken: Heat.mp4 beside the source leads to Heat
    // (2).mp4, and the library's Heat (1995).mkv to Heat (1995) - 2.mkv.
    test::write_file(src / "Heat.mkv", "source");
    test::write_file(lib / "Heat (1995).mkv", "taken");
    test::write_file(src / "Heat.mp4", "taken");

    media::RenameProposal none;
    none.apply_rename = false;
    media::RenameProposal renamed;
    renamed.apply_rename = true;
    // No case asks for an avi container, so an expected .mkv or .mp4 shows that the extension
    // follows the container, not the proposal.
    renamed.new_filename = "Heat (1995).avi";

    struct Case {
        const char* name;
        media::RenameProposal proposal;
        std::string folder;
        std::string container;
        // Chooses how a taken name is numbered: "(2)" when false, "- 2" when true.
        bool library;
        fs::path expected;
    };
    const Case cases[] = {
        {"beside the source, another container", none, "", "webm", false, src / "Heat.webm"},
        {"the source's own name is never the output", none, "", "mkv", false, src / "Heat - edited.mkv"},
        {"a taken name is numbered in brackets", none, "", "mp4", false, src / "Heat (2).mp4"},
        {"renamed into a library, numbered with a dash", renamed, lib.string(), "mkv", true,
         lib / "Heat (1995) - 2.mkv"},
        {"renamed, with its container's extension", renamed, lib.string(), "mp4", false, lib / "Heat (1995).mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_output_path((src / "Heat.mkv").string(), c.proposal, c.folder, c.container, c.library),
                  c.expected);
    }
}

TEST(EncodeTarget, the_written_file_appears_only_when_published_and_never_over_another) {
    test::TempDir dir;
    const fs::path planned = dir / "Film.mkv";
    {
        // Lives only in this block, so it is destroyed unpublished before the folder is checked
        // again.
        auto target = EncodeTarget::open(planned);
        ASSERT_TRUE(target) << target.error();
        ASSERT_EQ(target->inherited_fds().size(), 1u) << "this file system makes unnamed files";
        // The first pass ends in /dev/null and must stay as it is. In the second the planned path
        // gives way to the target's own output, with "-f matroska" for the mkv container, since
        // ffmpeg would otherwise pick the format from the output's extension.
        const auto passes = target->retarget(
            {{"ffmpeg", "-i", "in.mkv", "-pass", "1", "/dev/null"}, {"ffmpeg", "-i", "in.mkv", planned.string()}},
            planned.string(), "mkv");
        EXPECT_EQ(passes[0].back(), "/dev/null");
        EXPECT_EQ(passes[1],
                  (std::vector<std::string>{"ffmpeg", "-i", "in.mkv", "-f", "matroska", target->ffmpeg_output()}));
        const int fd = target->inherited_fds().front();
        // The test writes to the descriptor itself, in place of an ffmpeg run.
        ASSERT_EQ(::write(fd, "half", 4), 4);
        EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing has a name while the encode runs";
        // Not published: dropped.
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));

    auto target = EncodeTarget::open(planned);
    ASSERT_TRUE(target);
    ASSERT_EQ(::write(target->inherited_fds().front(), "whole", 5), 5);
    // Another program took the name meanwhile: it keeps its file.
    test::write_file(planned, "theirs");
    // Film.mkv exists by now, so the style turns the name into Film (2).mkv. There is no
    // source.mkv in this folder, and publishing must succeed all the same.
    const auto placed = target->publish(planned, DuplicateNameStyle::Parenthesised, dir / "source.mkv");
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(*placed, dir / "Film (2).mkv");
    EXPECT_EQ(test::read_file(planned), "theirs");
    EXPECT_EQ(test::read_file(*placed), "whole");
}

TEST(EncodeTarget, the_published_file_has_the_permissions_and_group_of_the_source) {
    test::TempDir dir;
    const fs::path source = dir / "Film.mkv";
    test::write_file(source, "source");
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    constexpr gid_t group = 4242;
    // A user id of -1 leaves the owner alone. Changing to this group can fail without privileges,
    // and then only the group check is skipped.
    const bool grouped = ::chown(source.c_str(), static_cast<uid_t>(-1), group) == 0;
    // With a mask of 0 no permission bits are cleared when the target is created, so the source's
    // narrower mode has to be applied on purpose. The old mask returns before the first assertion
    // can end the test.
    const mode_t old_mask = ::umask(0);
    auto target = EncodeTarget::open(dir / "Film.mp4");
    ::umask(old_mask);
    ASSERT_TRUE(target) << target.error();
    ASSERT_EQ(::write(target->inherited_fds().front(), "encoded", 7), 7);
    const auto placed = target->publish(dir / "Film.mp4", DuplicateNameStyle::None, source);
    ASSERT_TRUE(placed) << placed.error();
    struct stat info {};
    ASSERT_EQ(::stat(placed->c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits: owner read and write (0600) plus
    // group read (0040) make 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (grouped) {
        EXPECT_EQ(info.st_gid, group);
    }
    EXPECT_EQ(test::read_file(*placed), "encoded");
}

}  // namespace
}  // namespace qb::edits
