// The record of reserved outputs: written before a tool writes, emptied when
// the output is placed or removed, and at start-up the leftovers of a killed
// run removed when (and only when) they are still the file that was made.

#include "core/edits/reserved_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/edits/safe_move.h"
#include "core/log/diagnostics_log.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::edits {
namespace {

namespace fs = std::filesystem;

class ReservedOutputs : public ::testing::Test {
protected:
    void SetUp() override { fs::remove(*reserved_outputs_path()); }

    static std::vector<ReservedOutput> recorded() {
        if (!fs::exists(*reserved_outputs_path())) return {};
        return parse_reserved_outputs(test::read_file(*reserved_outputs_path()))
            .value_or(std::vector<ReservedOutput>{});
    }

    static std::vector<fs::path> recorded_paths() {
        std::vector<fs::path> paths;
        for (const auto& entry : recorded()) paths.push_back(entry.path);
        return paths;
    }

    // The record as a killed process (one that has ended) would leave it.
    static void record_as_dead_process(const std::vector<fs::path>& paths) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (const auto& path : paths) {
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || !record_reserved_output(path, fd)) ::_exit(1);
                ::close(fd);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    test::TempDir m_dir;
};

TEST_F(ReservedOutputs, a_reservation_is_recorded_before_it_is_used_and_forgotten_once_placed_or_removed) {
    auto first = reserve_temporary_output(m_dir.path(), "Heat", ".mkv");
    ASSERT_TRUE(first) << first.error();
    auto second = reserve_temporary_output(m_dir.path(), "Heat", ".mkv");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->filename(), "Heat.quillbarrow.mkv");
    EXPECT_EQ(second->filename(), "Heat.quillbarrow-2.mkv");
    EXPECT_EQ(recorded_paths(), (std::vector<fs::path>{*first, *second}));
    struct stat info {};
    ASSERT_EQ(::stat(first->c_str(), &info), 0);
    EXPECT_EQ(recorded()[0].inode, info.st_ino);
    EXPECT_EQ(recorded()[0].pid, ::getpid());

    // Placed by a move: gone from the record; removed: gone too.
    ASSERT_TRUE(move_without_replacing(*first, m_dir / "Heat.mkv"));
    EXPECT_EQ(recorded_paths(), std::vector<fs::path>{*second});
    remove_reserved_output(*second);
    EXPECT_FALSE(fs::exists(*second));
    EXPECT_TRUE(recorded().empty());
    EXPECT_TRUE(fs::exists(m_dir / "Heat.mkv"));

    // A reservation that replaces the source is forgotten too.
    auto third = reserve_temporary_output(m_dir.path(), "Heat", ".mkv");
    ASSERT_TRUE(third);
    ASSERT_TRUE(replace_by_rename(*third, m_dir / "Heat.mkv"));
    EXPECT_TRUE(recorded().empty());
}

TEST_F(ReservedOutputs, at_start_only_the_leftovers_of_ended_runs_that_are_still_their_file_are_removed) {
    const fs::path half = m_dir / "Heat.quillbarrow.mkv";
    const fs::path replaced = m_dir / "Ronin.quillbarrow.mkv";
    const fs::path gone = m_dir / "Alien.quillbarrow.mkv";
    const fs::path bad_name = m_dir / "Ca\xff.quillbarrow.mkv";
    for (const auto& path : {half, replaced, gone, bad_name}) test::write_file(path, "half a film");
    record_as_dead_process({half, replaced, gone, bad_name});
    // Since the kill: one name now holds another file (the user's), one is
    // gone. A file of this live process is recorded too.
    fs::remove(replaced);
    test::write_file(m_dir / "other", "theirs");
    fs::rename(m_dir / "other", replaced);
    fs::remove(gone);
    auto live = reserve_temporary_output(m_dir.path(), "Live", ".mkv");
    ASSERT_TRUE(live);
    test::write_file(m_dir / "Unrecorded.quillbarrow.mkv", "not in the record");

    const auto removed = remove_leftover_outputs();
    EXPECT_EQ(removed, (std::vector<fs::path>{half, bad_name}));
    EXPECT_FALSE(fs::exists(half));
    EXPECT_FALSE(fs::exists(bad_name));
    EXPECT_EQ(test::read_file(replaced), "theirs");
    EXPECT_TRUE(fs::exists(*live));
    EXPECT_TRUE(fs::exists(m_dir / "Unrecorded.quillbarrow.mkv"));
    EXPECT_EQ(recorded_paths(), std::vector<fs::path>{*live});

    const std::string log = test::read_file(*log::diagnostics_log_path());
    EXPECT_NE(log.find("removed …/Heat.quillbarrow.mkv, a temporary file left by an interrupted write"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Ronin"), std::string::npos);
    remove_reserved_output(*live);
}

TEST_F(ReservedOutputs, commands_reserving_at_once_all_land_in_the_record) {
    std::vector<std::thread> threads;
    std::vector<fs::path> reserved(8);
    for (std::size_t i = 0; i < reserved.size(); ++i) {
        threads.emplace_back([&, i] {
            auto path = reserve_temporary_output(m_dir.path(), "File" + std::to_string(i), ".mkv");
            if (path) reserved[i] = *path;
        });
    }
    for (auto& thread : threads) thread.join();
    auto paths = recorded_paths();
    std::sort(paths.begin(), paths.end());
    auto expected = reserved;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    for (const auto& path : reserved) remove_reserved_output(path);
    EXPECT_TRUE(recorded().empty());
}

TEST(ReservedOutputsText, reads_back_what_it_writes_and_refuses_anything_else) {
    const std::vector<ReservedOutput> entries = {
        {.path = "/films/Heat.quillbarrow.mkv", .device = 2049, .inode = 1234567, .pid = 42, .process_start = 99},
        {.path = "/films/Ca\xff.quillbarrow.mkv", .device = 1, .inode = 2, .pid = 3, .process_start = 4},
    };
    EXPECT_EQ(parse_reserved_outputs(reserved_outputs_text(entries)), entries);
    EXPECT_EQ(parse_reserved_outputs(reserved_outputs_text({})), std::vector<ReservedOutput>{});
    for (const char* text : {"", "[]", "{}", R"({"reserved_outputs": {}})", R"({"reserved_outputs": [{"path": "/a"}]})",
                             R"({"reserved_outputs": [{"path_hex": "zz", "device": 1, "inode": 1, "pid": 1,
                                 "process_start": 1}]})"}) {
        EXPECT_FALSE(parse_reserved_outputs(text)) << text;
    }
}

}  // namespace
}  // namespace qb::edits
