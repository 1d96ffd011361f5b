// One Tesseract run: its command line, where its language data is found,
// cutting its output into pages, failures, cancels and the slot limit.
// Fake tesseract scripts stand in for the real program here.

#include "core/subtitles/tesseract_runner.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace qb::subtitles {
namespace {

using Texts = std::vector<std::optional<std::string>>;
using namespace std::chrono_literals;

// A fake tesseract that answers --list-langs with nothing and otherwise runs
// `body`, in its own folder.
std::filesystem::path fake_tesseract(const test::TempDir& dir, std::string_view body) {
    // A run may ask the same program for its language folder first. Without the early exit, `body`
    // would run for that question as well, and a sleeping or failing body would upset the lookup.
    // Calls with the same `dir` share one path, so a later script takes the place of an earlier
    // one.
    const auto path = dir / "tesseract";
    test::write_script(path, "if [ \"$1\" = --list-langs ]; then exit 0; fi\n" + std::string(body));
    return path;
}

// The number of pages asked for fixes the size of the result: missing pages are filled with
// nullopt and surplus ones dropped, so index i stays page i. A page that trims to nothing is
// nullopt, not an empty string: "x\f\fy" cut for three pages gives x, nullopt, y.
TEST(TesseractOutput, form_feeds_separate_pages_and_lines_are_trimmed_and_joined) {
    struct Case {
        std::string name;
        std::string output;
        std::size_t pages;
        LineJoin join;
        Texts expected;
    };
    // Lines are trimmed before they are joined, so the blanks before "line two" vanish, and "\r\n"
    // leaves no empty line between its neighbours.
    const std::vector<Case> cases = {
        {"two pages", "a\n\fb\f", 2, LineJoin::LineFeeds, {"a", "b"}},
        {"three pages, one missing", "a\n\fb\f", 3, LineJoin::LineFeeds, {"a", "b", std::nullopt}},
        {"one page, extra dropped", "a\n\fb\f", 1, LineJoin::LineFeeds, {"a"}},
        {"lines joined by line feeds", "line one\r\n  line two \f", 1, LineJoin::LineFeeds, {"line one\nline two"}},
        {"lines joined by blanks", "line one\r\n  line two \f", 1, LineJoin::Blanks, {"line one line two"}},
        {"a lone carriage return splits too", "a\rb", 1, LineJoin::Blanks, {"a b"}},
        {"only blanks and line breaks", " \n\r\n\t\f", 1, LineJoin::Blanks, {std::nullopt}},
        {"empty pages between pages count", "x\f\fy", 3, LineJoin::Blanks, {"x", std::nullopt, "y"}},
        {"no pages asked", "x", 0, LineJoin::Blanks, {}},
        {"Unicode spaces are trimmed", "\u00a0word\u3000\n", 1, LineJoin::Blanks, {"word"}},
        {"invalid UTF-8 becomes U+FFFD",
         "a\xff"
         "b",
         1,
         LineJoin::Blanks,
         {"a\uFFFD"
          "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_tesseract_pages(c.output, c.pages, c.join), c.expected) << c.name;
}

TEST(TesseractCommand, page_mode_six_to_stdout_with_the_language_and_one_thread) {
    test::TempDir dir;
    // With no variable set, no data beside the program and an empty --list-langs answer, no
    // --tessdata-dir is added, so the argument list can be compared whole.
    test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
    const auto tesseract = fake_tesseract(dir, "");
    const auto command = tesseract_command("/tmp/pages.tiff", tesseract, "fra");
    EXPECT_EQ(command.program, tesseract);
    EXPECT_EQ(command.args, (std::vector<std::string>{"/tmp/pages.tiff", "stdout", "--psm", "6", "-l", "fra"}));
    // OMP_THREAD_LIMIT caps OpenMP at one thread in each process. Parallelism then comes from
    // running several processes, for which there are as many slots as processors.
    EXPECT_EQ(command.env, (std::vector<std::pair<std::string, std::string>>{{"OMP_THREAD_LIMIT", "1"}}));
    // Without a language the "-l" pair goes, leaving four of the six arguments.
    EXPECT_EQ(tesseract_command("/tmp/p.tiff", tesseract, std::nullopt).args.size(), 4u);
}

TEST(TessdataFolder, language_data_beside_the_program_is_named_on_the_command_line) {
    test::TempDir dir;
    test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
    const auto tesseract = fake_tesseract(dir, "");
    test::write_file(dir / "eng.traineddata", "data");
    EXPECT_EQ(find_tessdata_dir(tesseract), dir.path().string());
    const auto args = tesseract_command("p.tiff", tesseract, std::nullopt).args;
    // Stops here on a short list, because args.size() - 2 is unsigned and would wrap round to a
    // huge index.
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--tessdata-dir");
    EXPECT_EQ(args.back(), dir.path().string());
}

TEST(TessdataFolder, a_folder_named_eng_traineddata_or_data_elsewhere_is_not_taken) {
    test::TempDir dir;
    test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
    // Two near misses at once: the right name but a folder, and a real data file one level above
    // the program. The script prints nothing, so asking it gives no folder either.
    std::filesystem::create_directories(dir / "bin" / "eng.traineddata");
    test::write_file(dir / "eng.traineddata", "data");
    test::write_script(dir / "bin" / "tesseract", "exit 0");
    EXPECT_EQ(find_tessdata_dir(dir / "bin" / "tesseract"), std::nullopt);
    const auto args = tesseract_command("p.tiff", dir / "bin" / "tesseract", std::nullopt).args;
    EXPECT_EQ(std::count(args.begin(), args.end(), "--tessdata-dir"), 0);
}

TEST(TessdataFolder, then_the_tessdata_prefix_variable_then_what_list_langs_reports) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "listed");
    std::filesystem::create_directories(dir / "prefix");
    std::filesystem::create_directories(dir / "bin");
    const auto tesseract = dir / "bin" / "tesseract";
    // The folder is reported in quotes with a slash at its end; the lookup has to return it
    // without that slash.
    test::write_script(tesseract, "echo 'List of available languages in \"" + (dir / "listed").string() +
                                      "/\" (2):'\necho eng\necho osd");
    {
        test::ScopedEnv prefix("TESSDATA_PREFIX", (dir / "prefix").c_str());
        EXPECT_EQ(find_tessdata_dir(tesseract), (dir / "prefix").string());
    }
    {
        // A variable naming a folder that doesn't exist is passed over. The answer from the block
        // above mustn't be remembered for this program, or the script would not be asked here.
        test::ScopedEnv prefix("TESSDATA_PREFIX", (dir / "no such folder").c_str());
        EXPECT_EQ(find_tessdata_dir(tesseract), (dir / "listed").string());
    }
}

TEST(TessdataFolder, list_langs_is_asked_once_a_session_however_many_ask_at_once) {
    test::TempDir dir;
    test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
    std::filesystem::create_directories(dir / "listed");
    std::filesystem::create_directories(dir / "bin");
    const auto tesseract = dir / "bin" / "tesseract";
    // Each asking is logged and takes a while, so that the callers overlap.
    test::write_script(tesseract, "echo asked >> '" + (dir / "asked.log").string() +
                                      "'\nsleep 0.3\necho 'List of available languages in \"" +
                                      (dir / "listed").string() + "/\" (1):'\necho eng");
    // False because only asking the program could tell, and nobody has asked yet.
    EXPECT_FALSE(tessdata_dir_at_hand(tesseract));

    // Sized before the threads start and never resized, so each thread writes its own element
    // without a lock.
    std::vector<std::optional<std::string>> found(6);
    {
        // The jthreads join when this block closes, so all six results are written before they are
        // read below.
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < found.size(); ++i) {
            // `i` is captured by value because the loop goes on changing it while the thread runs.
            callers.emplace_back([&, i] { found[i] = find_tessdata_dir(tesseract); });
        }
    }
    for (const auto& folder : found) EXPECT_EQ(folder, (dir / "listed").string());
    EXPECT_TRUE(tessdata_dir_at_hand(tesseract));
    EXPECT_EQ(find_tessdata_dir(tesseract), (dir / "listed").string());
    // One line in the log for seven lookups: six at once and one afterwards.
    EXPECT_EQ(test::read_file(dir / "asked.log"), "asked\n");

    // Data beside the program or a usable variable need no asking at all.
    const auto beside = fake_tesseract(dir, "");
    // An answer is kept for one program path: this is another script, so what bin/tesseract
    // reported doesn't count for it.
    EXPECT_FALSE(tessdata_dir_at_hand(beside));
    test::write_file(dir / "eng.traineddata", "data");
    EXPECT_TRUE(tessdata_dir_at_hand(beside));
    test::ScopedEnv usable("TESSDATA_PREFIX", (dir / "listed").c_str());
    // This program doesn't exist, which shows that a usable variable settles the question without
    // running anything.
    EXPECT_TRUE(tessdata_dir_at_hand(dir / "elsewhere" / "tesseract"));
}

TEST(TesseractRun, output_is_cut_into_one_text_per_page) {
    test::TempDir dir;
    // The doubled backslashes leave \n and \f for the shell's printf to expand. The last page has
    // no form feed after it and still counts.
    const auto tesseract = fake_tesseract(dir, "printf 'Hello\\n\\fthere\\n'");
    EXPECT_EQ(run_tesseract(dir / "p.tiff", tesseract, 2, {}, std::nullopt, LineJoin::Blanks),
              (Texts{"Hello", "there"}));
}

TEST(TesseractRun, a_failed_missing_or_cancelled_run_gives_no_text_for_every_page) {
    test::TempDir dir;
    // Prints a page before failing: output of a run with a non-zero exit code is thrown away, and
    // both pages come back as nullopt.
    const auto failing = fake_tesseract(dir, "printf 'text\\f'; exit 1");
    EXPECT_EQ(run_tesseract(dir / "p.tiff", failing, 2, {}, std::nullopt, LineJoin::Blanks), Texts(2));

    EXPECT_EQ(run_tesseract(dir / "p.tiff", dir / "nowhere" / "tesseract", 1, {}, std::nullopt, LineJoin::Blanks),
              Texts(1));

    test::TempDir slow_dir;
    const auto slow = fake_tesseract(slow_dir, "printf 'early\\f'; sleep 10; printf 'late\\f'");
    const auto started = std::chrono::steady_clock::now();
    std::atomic<int> asked{0};
    // The first three askings answer no and the fourth yes, so the cancel lands while the script
    // is at work. The page it may already have printed must not be returned.
    const auto texts = run_tesseract(slow_dir / "p.tiff", slow, 1, support::Cancel::when([&] { return ++asked > 3; }),
                                     std::nullopt, LineJoin::Blanks);
    EXPECT_EQ(texts, Texts(1));
    // Waiting for the script to end would take at least its ten seconds of sleep, so staying under
    // five shows that the cancel cut it short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(TesseractRun, the_slot_is_given_back_after_every_run) {
    test::TempDir dir;
    // The slots are shared by the whole process, so the count is compared with its value before
    // the run, not with a fixed number.
    const unsigned before = tesseract_slots().free_slots();
    run_tesseract(dir / "p.tiff", fake_tesseract(dir, "exit 3"), 1, {}, std::nullopt, LineJoin::Blanks);
    EXPECT_EQ(tesseract_slots().free_slots(), before);
    EXPECT_EQ(tesseract_slots().capacity(), processor_count());
}

TEST(TesseractSlotLimit, never_more_holders_than_slots_and_every_waiter_gets_one) {
    TesseractSlots slots(3);
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 12; ++i) {
            threads.emplace_back([&] {
                slots.take();
                const int now = ++holding;
                int seen = most.load();
                // Raises `most` to `now` without a lock. A failed exchange reloads `seen`, so the
                // loop ends once this thread has stored its value or another has stored one at
                // least as high.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Holds the slot for a while so that the twelve threads really queue for the three
                // slots.
                std::this_thread::sleep_for(5ms);
                // Must come before release(): the other way round, a waiter could take the freed
                // slot and count itself while this thread is still counted, showing four holders.
                --holding;
                slots.release();
                ++done;
            });
        }
    }
    EXPECT_EQ(done.load(), 12);
    // At most, not exactly, three: the scheduler may never let three holders overlap.
    EXPECT_LE(most.load(), 3);
    EXPECT_EQ(slots.free_slots(), 3u);
    // Giving back more than was taken never raises the count past its size.
    slots.release();
    EXPECT_EQ(slots.free_slots(), 3u);
}

}  // namespace
}  // namespace qb::subtitles
