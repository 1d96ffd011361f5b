// A batch of writes (a queue run) keeps the record of reserved outputs and
// the history whole on disk at every moment a kill could come, and flushes
// them once at its end instead of at every change.

#include "core/edits/bookkeeping_batch.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/edits/history.h"
#include "core/edits/reserved_outputs.h"
#include "core/edits/safe_move.h"
#include "core/platform/data_dir.h"
#include "core/tools/tool_runner.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::edits {
namespace {

namespace fs = std::filesystem;

std::vector<ReservedOutput> recorded() {
    const auto file = reserved_outputs_path();
    if (!file || !fs::exists(*file)) return {};
    auto entries = parse_reserved_outputs(test::read_file(*file));
    EXPECT_TRUE(entries) << "the record is always whole";
    return entries.value_or(std::vector<ReservedOutput>{});
}

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class Bookkeeping : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto file = reserved_outputs_path()) fs::remove(*file);
    }
    test::TempDir m_dir;
};

TEST_F(Bookkeeping, a_batch_records_each_reservation_at_once_and_drops_the_placed_ones_by_its_end) {
    {
        const BookkeepingBatch batch;
        EXPECT_TRUE(bookkeeping_batched());
        auto first = reserve_temporary_output(m_dir.path(), "Heat", ".mkv");
        ASSERT_TRUE(first) << first.error();
        // On disk before any tool writes to it.
        ASSERT_EQ(recorded().size(), 1u);
        EXPECT_EQ(recorded()[0].path, first->path);
        ASSERT_TRUE(move_without_replacing(first->path, m_dir / "Heat.mkv"));

        // The same temporary name again, for the next file: only the new
        // file's entry is on disk, the placed one left with this write.
        auto second = reserve_temporary_output(m_dir.path(), "Heat", ".mkv");
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(second->path, first->path);
        const auto entries = recorded();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].inode, inode_of(second->path));
        remove_reserved_output(second->path);
        EXPECT_FALSE(fs::exists(second->path));

        {
            // A batch inside the batch ends nothing.
            const BookkeepingBatch inner;
        }
        EXPECT_TRUE(bookkeeping_batched());
    }
    EXPECT_FALSE(bookkeeping_batched());
    EXPECT_TRUE(recorded().empty()) << "the batch's end writes what it forgot";
    EXPECT_TRUE(fs::exists(m_dir / "Heat.mkv"));

    // Outside a batch a placed output leaves the record at once.
    auto third = reserve_temporary_output(m_dir.path(), "Ronin", ".mkv");
    ASSERT_TRUE(third);
    ASSERT_TRUE(move_without_replacing(third->path, m_dir / "Ronin.mkv"));
    EXPECT_TRUE(recorded().empty());
}

// The application killed in the middle of a batch: its half-written file is
// named in the record and goes at the next start; the file it had already
// placed, whose entry was still on disk, stays where it is.
TEST_F(Bookkeeping, a_kill_in_the_middle_of_a_batch_leaves_a_record_that_removes_only_the_half_written_file) {
    const fs::path placed = m_dir / "Alien (1979).mkv";
    const fs::path history = m_dir / "history.jsonl";
    const pid_t child = ::fork();
    if (child == 0) {
        const BookkeepingBatch batch;
        auto half = reserve_temporary_output(m_dir.path(), "Heat", ".mkv");
        if (!half) ::_exit(1);
        test::write_file(half->path, "half a film");
        auto done = reserve_temporary_output(m_dir.path(), "Alien", ".mkv");
        if (!done) ::_exit(1);
        test::write_file(done->path, "a whole film");
        if (!move_without_replacing(done->path, placed)) ::_exit(1);
        if (!append_history_line(history, "{\"line\":1}\n")) ::_exit(1);
        ::_exit(0);  // as a kill: the batch never ends
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<fs::path> names;
    for (const auto& entry : recorded()) names.push_back(entry.path.filename());
    EXPECT_EQ(names, (std::vector<fs::path>{"Heat.quillbarrow.mkv", "Alien.quillbarrow.mkv"}))
        << "the half-written file, and the placed one whose entry was still to go";
    EXPECT_EQ(test::read_file(history), "{\"line\":1}\n");

    const auto removed = remove_leftover_outputs();
    EXPECT_EQ(removed, std::vector<fs::path>{m_dir / "Heat.quillbarrow.mkv"});
    EXPECT_FALSE(fs::exists(m_dir / "Heat.quillbarrow.mkv"));
    EXPECT_EQ(test::read_file(placed), "a whole film");
    EXPECT_TRUE(recorded().empty());
}

// ---- Flushes ----
// The batch below runs in this test binary again under strace, which counts
// the flushes of the data folder's files.

TEST_F(Bookkeeping, batch_of_the_flush_count) {
    if (std::getenv("QB_BATCH_FLUSHES") == nullptr) GTEST_SKIP() << "only run under the flush count below";
    const auto history = history_path();
    ASSERT_TRUE(history);
    ASSERT_TRUE(append_history_line(*history, "{\"before\":true}\n"));  // the file is there before the batch
    ::access("/qb-batch-starts", F_OK);                                 // markers in the trace
    const BookkeepingBatch batch;
    for (int i = 0; i < 5; ++i) {
        const std::string stem = "Film " + std::to_string(i);
        auto temp = reserve_temporary_output(m_dir.path(), stem, ".mkv");
        ASSERT_TRUE(temp) << temp.error();
        test::write_file(temp->path, "film");
        ASSERT_TRUE(move_without_replacing(temp->path, m_dir / (stem + ".mkv")));
        ASSERT_TRUE(append_history_line(*history, "{\"file\":" + std::to_string(i) + "}\n"));
    }
    ::access("/qb-batch-ends", F_OK);
}

TEST_F(Bookkeeping, five_files_of_a_batch_flush_the_record_and_the_history_once) {
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
    const auto folder = platform::app_data_dir();
    ASSERT_TRUE(folder);
    const fs::path log = m_dir / "trace";
    const auto run = tools::run_tool_output(
        {.program = strace,
         .args = {"-f", "-y", "-qq", "-o", log.string(), "-e", "trace=access,fsync,fdatasync",
                  fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=Bookkeeping.batch_of_the_flush_count"},
         .env = {{"QB_BATCH_FLUSHES", "1"}, {"GTEST_TOTAL_SHARDS", "1"}, {"GTEST_SHARD_INDEX", "0"}}});
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0u) << run->stdout_bytes << run->stderr_bytes;

    // The flushes of the data folder's files (the record, its folder, the
    // history) in the batch and at its end.
    std::istringstream lines(test::read_file(log));
    std::vector<std::string> during, after;
    bool started = false, ended = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"/qb-batch-starts\"") != std::string::npos) started = true;
        if (line.find("\"/qb-batch-ends\"") != std::string::npos) ended = true;
        const bool flush = line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos;
        // The traced run has a data folder of its own, named alike.
        const bool data_folder = line.find("/" + folder->filename().string() + "/") != std::string::npos ||
                                 line.find("/" + folder->filename().string() + ">") != std::string::npos;
        if (!started || !flush || !data_folder) continue;
        (ended ? after : during).push_back(line);
    }
    ASSERT_TRUE(started && ended) << test::read_file(log);
    EXPECT_TRUE(during.empty()) << during.size() << " flushes during the batch, the first: " << during.front();
    // Once each at the end: the record, its folder, the history.
    EXPECT_EQ(after.size(), 3u) << test::read_file(log);
}

}  // namespace
}  // namespace qb::edits
