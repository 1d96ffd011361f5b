// The record of reserved outputs: written before a tool writes, emptied when
// the output is placed or removed, and at start-up the leftovers of a killed
// run removed when (and only when) they are still the file that was made.

#include "core/edits/reserved_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/edits/safe_move.h"
#include "core/log/diagnostics_log.h"
#include "core/platform/os_error.h"
#include "core/tools/tool_runner.h"
#include "core/tools/write_behind.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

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
    EXPECT_EQ(first->path.filename(), "Heat.quillbarrow.mkv");
    EXPECT_EQ(second->path.filename(), "Heat.quillbarrow-2.mkv");
    EXPECT_EQ(recorded_paths(), (std::vector<fs::path>{first->path, second->path}));
    struct stat info {};
    ASSERT_EQ(::stat(first->path.c_str(), &info), 0);
    EXPECT_EQ(recorded()[0].inode, info.st_ino);
    EXPECT_EQ(recorded()[0].pid, ::getpid());

    // Placed by a move: gone from the record; removed: gone too.
    ASSERT_TRUE(move_without_replacing(first->path, m_dir / "Heat.mkv"));
    EXPECT_EQ(recorded_paths(), std::vector<fs::path>{second->path});
    remove_reserved_output(second->path);
    EXPECT_FALSE(fs::exists(second->path));
    EXPECT_TRUE(recorded().empty());
    EXPECT_TRUE(fs::exists(m_dir / "Heat.mkv"));

    // A reservation that replaces the source is forgotten too.
    auto third = reserve_temporary_output(m_dir.path(), "Heat", ".mkv");
    ASSERT_TRUE(third);
    ASSERT_TRUE(replace_by_rename(third->path, m_dir / "Heat.mkv"));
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
    EXPECT_TRUE(fs::exists(live->path));
    EXPECT_TRUE(fs::exists(m_dir / "Unrecorded.quillbarrow.mkv"));
    EXPECT_EQ(recorded_paths(), std::vector<fs::path>{live->path});

    const std::string log = test::read_file(*log::diagnostics_log_path());
    EXPECT_NE(log.find("removed …/Heat.quillbarrow.mkv, a temporary file left by an interrupted write"),
              std::string::npos)
        << log;
    // Another inode, or (where the file system gave the freed number to the
    // new file) the same one born later: either way the line says so.
    EXPECT_NE(log.find("INFO  left …/Ronin.quillbarrow.mkv alone: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Unrecorded"), std::string::npos);
    remove_reserved_output(live->path);
}

// A record that names files it should not (damaged, old, or written by
// someone else): the device and inode are the files' own, the process has
// ended. Only a file with our temporary name that is still the one made
// goes; every other entry is dropped and its file left, with the reason.
TEST_F(ReservedOutputs, a_record_naming_the_users_files_deletes_none_of_them_and_says_why) {
    enum class Entry { AsMade, WithoutBirthTime, OtherBirthTime, OtherInode };
    struct Case {
        std::string name;
        Entry entry;
        bool removed;
        std::string why;  // the end of the line about a file that stays
    };
    const std::string not_ours =
        "the record of temporary files names it, but its name is not one of QuillBarrow's "
        "temporary names";
    const Case cases[] = {
        {"Heat (1995).mkv", Entry::WithoutBirthTime, false, not_ours},
        {"The Office S02E03.mkv", Entry::WithoutBirthTime, false, not_ours},
        {"notes.txt", Entry::WithoutBirthTime, false, not_ours},
        {"Ronin (1998).mkv", Entry::AsMade, false, not_ours},
        {"Heat.quillbarrow.mkv", Entry::AsMade, true, ""},
        // A record from before birth times were kept, on a file system that
        // keeps them: the inode number alone never makes the file ours.
        {"Alien.quillbarrow-2.mkv", Entry::WithoutBirthTime, false,
         "the record does not say when the temporary file made there was made, and its file system keeps that, so "
         "its inode number alone does not make it the same file"},
        {"Brazil.quillbarrow.mkv", Entry::OtherBirthTime, false,
         "it was made at another time than the temporary file made there"},
        {"Fargo.quillbarrow.mkv", Entry::OtherInode, false,
         "another file has the name of the temporary file made there"},
    };
    std::vector<ReservedOutput> entries;
    for (const auto& c : cases) {
        const fs::path path = m_dir / c.name;
        test::write_file(path, "bytes of " + c.name);
        struct statx info {};
        ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &info), 0);
        ReservedOutput entry{.path = path,
                             .device = makedev(info.stx_dev_major, info.stx_dev_minor),
                             .inode = info.stx_ino,
                             .pid = 0,
                             .process_start = 1};
        const std::int64_t born =
            (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec * 1'000'000'000LL + info.stx_btime.tv_nsec : 0;
        if (c.entry == Entry::AsMade) entry.born_ns = born;
        if (c.entry == Entry::OtherBirthTime) entry.born_ns = born + 1;
        if (c.entry == Entry::OtherInode) entry.inode += 1'000'000;
        entries.push_back(entry);
    }
    test::write_file(*reserved_outputs_path(), reserved_outputs_text(entries));

    const auto removed = remove_leftover_outputs();
    const std::string log = test::read_file(*log::diagnostics_log_path());
    for (const auto& c : cases) {
        const fs::path path = m_dir / c.name;
        EXPECT_EQ(std::ranges::count(removed, path), c.removed ? 1 : 0) << c.name;
        EXPECT_EQ(fs::exists(path), !c.removed) << c.name;
        if (c.removed) {
            EXPECT_NE(log.find("removed …/" + c.name + ", a temporary file left by an interrupted write"),
                      std::string::npos)
                << c.name << "\n"
                << log;
        } else {
            EXPECT_EQ(test::read_file(path), "bytes of " + c.name);
            const std::string level = c.why == not_ours ? "WARN  " : "INFO  ";
            EXPECT_NE(log.find(level + "left …/" + c.name + " alone: " + c.why + "\n"), std::string::npos)
                << c.name << "\n"
                << log;
        }
    }
    // Nothing of an ended run stays in the record, kept file or not.
    EXPECT_TRUE(recorded().empty());
}

TEST_F(ReservedOutputs, a_name_not_of_the_temporary_form_is_never_recorded) {
    const fs::path film = m_dir / "Heat (1995).mkv";
    test::write_file(film, "the user's film");
    const int fd = ::open(film.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto recorded_film = record_reserved_output(film, fd);
    ::close(fd);
    ASSERT_FALSE(recorded_film);
    EXPECT_EQ(recorded_film.error(), "…/Heat (1995).mkv is not a temporary name");
    EXPECT_TRUE(recorded().empty());
}

TEST_F(ReservedOutputs, commands_reserving_at_once_all_land_in_the_record) {
    std::vector<std::thread> threads;
    std::vector<fs::path> reserved(8);
    for (std::size_t i = 0; i < reserved.size(); ++i) {
        threads.emplace_back([&, i] {
            auto path = reserve_temporary_output(m_dir.path(), "File" + std::to_string(i), ".mkv");
            if (path) reserved[i] = path->path;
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

// ---- A write-out that fails while a tool writes ----
// The run below goes again under strace, which makes the flushes of the
// output written behind fail as a failing disk makes them fail.

TEST(FailedWriteBehind, run_of_the_trace) {
    const char* expected = std::getenv("QB_FLUSH_FAILS");
    if (expected == nullptr) GTEST_SKIP() << "only run by the test below";
    test::TempDir dir;
    auto output = reserve_temporary_output(dir.path(), "Film", ".mkv");
    ASSERT_TRUE(output) << output.error();
    // "The tool" writes well past a flush's worth.
    {
        const int fd = ::open(output->path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string megabyte(1 << 20, 'x');
        for (int i = 0; i < 40; ++i) ASSERT_EQ(::write(fd, megabyte.data(), megabyte.size()), 1 << 20);
        ::close(fd);
    }
    if (std::string(expected) == "EIO") {
        // Until a flush of the writing behind has met the fault.
        ASSERT_TRUE(test::wait_until([&] { return output->written_behind.error() != 0; }, std::chrono::seconds(60)))
            << "the writing behind never flushed";
    }
    const auto finished = finish_output(*output, output->path);
    if (std::string(expected) == "EIO") {
        ASSERT_FALSE(finished) << "placed as whole after its write-out failed";
        EXPECT_EQ(finished.error(), platform::os_error_text(EIO));
    } else {
        EXPECT_TRUE(finished) << finished.error();
    }
    remove_reserved_output(output->path);

    // A copy made into a reserved output (as the copy road and the moves
    // across file systems make one) is written behind too: its own flush
    // comes after the writing behind met the error (the trace holds each
    // fsync back long enough), and must not call it whole.
    const fs::path source = dir / "Source.mkv";
    test::write_file(source, std::string(std::size_t{40} << 20, 'c'));
    const auto copied = copy_to_temporary(source, dir.path(), "Copy", ".mkv");
    if (std::string(expected) == "EIO") {
        ASSERT_FALSE(copied) << "a copy whose write-out failed was kept";
        EXPECT_EQ(copied.error(), platform::os_error_text(EIO));
        EXPECT_FALSE(fs::exists(dir / "Copy.quillbarrow.mkv"));
    } else {
        ASSERT_TRUE(copied) << copied.error();
        remove_reserved_output(copied->path);
    }
}

TEST(FailedWriteBehind, an_output_whose_write_out_failed_while_written_behind_is_not_finished) {
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> filter = {"--gtest_filter=FailedWriteBehind.run_of_the_trace"};
    const std::vector<std::pair<std::string, std::string>> one_shard = {{"GTEST_TOTAL_SHARDS", "1"},
                                                                        {"GTEST_SHARD_INDEX", "0"}};
    // Only the writing behind flushes with fdatasync here; the final flush
    // is an fsync, which goes through.
    auto env = one_shard;
    env.emplace_back("QB_FLUSH_FAILS", "EIO");
    const auto failing = tools::run_tool_output(
        {.program = strace,
         .args = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=fdatasync,fsync", "-e", "inject=fdatasync:error=EIO",
                  "-e", "inject=fsync:delay_enter=300000", self, filter[0]},
         .env = env});
    ASSERT_TRUE(failing) << failing.error();
    EXPECT_EQ(failing->exit_code, 0u) << failing->stdout_bytes << failing->stderr_bytes;

    // And without the fault the same run finishes its output.
    env = one_shard;
    env.emplace_back("QB_FLUSH_FAILS", "none");
    const auto sound = tools::run_tool_output({.program = self, .args = filter, .env = env});
    ASSERT_TRUE(sound) << sound.error();
    EXPECT_EQ(sound->exit_code, 0u) << sound->stdout_bytes << sound->stderr_bytes;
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
