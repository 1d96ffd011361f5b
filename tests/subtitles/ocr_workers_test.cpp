// Reading pictures in chunks: how pictures are cut into chunks and threads,
// where each text lands, the page files, progress and cancelling, and the
// process-wide cap on Tesseract processes. Fake tesseract scripts record
// what they were given.

#include "core/subtitles/ocr_workers.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/subtitles/ocr_tiff.h"
#include "tests/fixtures/pgs_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/vobsub_units.h"

namespace qb::subtitles {
namespace {

using namespace std::chrono_literals;

// Runs the picture readers against small shell scripts that take the place of Tesseract. The
// scripts leave files in a temporary folder, and the tests count or compare them once the readers
// return. Pictures are cut into chunks, a chunk's pages go into one TIFF, and the form-feed
// separated output is matched back to the pictures that gave a page. Tests that call the chunk
// queue directly size the result list first; those that run a whole conversion leave that to it.
std::vector<OcrChunk> chunks_of(std::initializer_list<std::pair<std::size_t, std::size_t>> ranges) {
    std::vector<OcrChunk> chunks;
    for (auto [start, end] : ranges) chunks.push_back({start, end});
    return chunks;
}

// The chunk length is the picture count divided by the threads, rounded up. Rounding up can use
// fewer threads than allowed, but it cannot leave pictures over.
TEST(OcrChunks, scan_reading_uses_one_chunk_per_thread_of_equal_length) {
    EXPECT_TRUE(ocr_scan_chunks(0, 8).empty());
    // With more threads than pictures the length is 1, and the spare threads get no chunk rather
    // than an empty one.
    EXPECT_EQ(ocr_scan_chunks(5, 16), chunks_of({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));
    // A processor count of 0 reads as 4 threads: chunks of 2, 2 and 1.
    EXPECT_EQ(ocr_scan_chunks(5, 4), chunks_of({{0, 2}, {2, 4}, {4, 5}}));
    // 20 pictures on 8 threads: chunks of 3, so only 7 threads.
    EXPECT_EQ(ocr_scan_chunks(20, 8).size(), 7u);
    // 100 / 8 is 12.5, so chunks hold 13. Seven of them cover 0 to 91, and the last takes the 9
    // pictures left.
    const auto hundred = ocr_scan_chunks(100, 8);
    ASSERT_EQ(hundred.size(), 8u);
    EXPECT_EQ(hundred.front(), (OcrChunk{0, 13}));
    EXPECT_EQ(hundred.back(), (OcrChunk{91, 100}));
}

// The end of a chunk is exclusive. An exact multiple such as 40 must not add an empty chunk {40,
// 40} after the full one.
TEST(OcrChunks, conversion_reads_chunks_of_forty) {
    EXPECT_TRUE(ocr_conversion_chunks(0).empty());
    EXPECT_EQ(ocr_conversion_chunks(85), chunks_of({{0, 40}, {40, 80}, {80, 85}}));
    EXPECT_EQ(ocr_conversion_chunks(40), chunks_of({{0, 40}}));
}

TEST(OcrChunks, at_most_eight_threads) {
    EXPECT_GE(ocr_thread_count(), 1u);
    EXPECT_LE(ocr_thread_count(), 8u);
}

// A display set whose page is a 2 × 2 ink square.
PgsDisplaySet readable_set() {
    // Four pixels of palette index 1. The index has to match the key of the one palette entry
    // below, which is bright and opaque.
    const std::vector<std::uint8_t> pixels(4, 1);
    const std::string rle = test::pgs_rle(pixels, 2, 2);
    return PgsDisplaySet{.object_ids = {0},
                         .objects = {{0, PgsObject{.id = 0,
                                                   .width = 2,
                                                   .height = 2,
                                                   .rle_data = std::vector<std::uint8_t>(rle.begin(), rle.end())}}},
                         .palette = {{1, PgsPaletteEntry{.y = 235, .alpha = 255}}},
                         .object_count = 1};
}

// A display set that gives no page (its object is missing).
PgsDisplaySet unreadable_set() { return PgsDisplaySet{.object_ids = {9}, .object_count = 1}; }

// A fake tesseract that logs each run (its page file's name, mode and
// contents kept in `dir`/runs) and prints `output`.
std::filesystem::path recording_tesseract(const test::TempDir& dir, std::string_view output) {
    // The script redirects into this folder, so it must exist before the first run. Creating it
    // here also lets runs_of list it in tests where nothing runs.
    std::filesystem::create_directories(dir / "runs");
    const auto path = dir / "tesseract";
    // The language query exits before anything is logged, so it does not count as a run. The
    // shell's process id names the files, which keeps parallel runs apart. The output becomes
    // printf's format string inside single quotes: a backslash and f in it turn into a form feed,
    // and a quote or percent sign would be misread.
    test::write_script(path,
                       "if [ \"$1\" = --list-langs ]; then exit 0; fi\n"
                       "run=" +
                           (dir / "runs").string() +
                           "/$$\n"
                           "echo \"$1\" > \"$run.name\"\n"
                           "stat -c %a \"$1\" > \"$run.mode\"\n"
                           "cp \"$1\" \"$run.tiff\"\n"
                           "printf '" +
                           std::string(output) + "'");
    return path;
}

// The folder is listed in no particular order, so callers either count the result, sort it, or
// take the first entry where one run is expected. A recording run leaves one file per extension.
std::vector<std::filesystem::path> runs_of(const test::TempDir& dir, std::string_view extension) {
    std::vector<std::filesystem::path> runs;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "runs")) {
        if (entry.path().extension() == extension) runs.push_back(entry.path());
    }
    return runs;
}

TEST(OcrScanReading, an_empty_list_runs_nothing) {
    test::TempDir dir;
    const auto tesseract = recording_tesseract(dir, "x\\f");
    EXPECT_TRUE(ocr_pictures({}, tesseract, {}).empty());
    // Both kinds of picture take the early way out: no chunk, no page file and no process.
    EXPECT_TRUE(ocr_vobsub_pictures({}, tesseract, {}).empty());
    EXPECT_TRUE(runs_of(dir, ".name").empty());
}

TEST(OcrScanReading, texts_go_to_the_pictures_that_had_pages_in_order) {
    test::TempDir dir;
    // Two pieces for three pictures, because the middle picture adds no page to the file.
    const auto tesseract = recording_tesseract(dir, "first\\fsecond\\f");
    const PgsDisplaySet readable = readable_set();
    const PgsDisplaySet unreadable = unreadable_set();
    const std::vector<const PgsDisplaySet*> sets = {&readable, &unreadable, &readable};
    // Piece 0 belongs to page 0 and piece 1 to page 1, which came from picture 2. Matching pieces
    // to picture numbers instead would put "second" on the unreadable picture.
    EXPECT_EQ(ocr_picture_chunk(sets, tesseract, {}), (OcrTexts{"first", std::nullopt, "second"}));

    // The page file held exactly the two pages, and was private and removed.
    const auto names = runs_of(dir, ".name");
    ASSERT_EQ(names.size(), 1u);
    std::string name = test::read_file(names[0]);
    // The script's echo ended the name with a newline, which must go before the name is used as a
    // path.
    name.pop_back();
    const std::string file_name = std::filesystem::path(name).filename().string();
    EXPECT_TRUE(file_name.starts_with("quillbarrow_")) << file_name;
    EXPECT_TRUE(file_name.ends_with("_ocr_batch.tiff")) << file_name;
    EXPECT_FALSE(std::filesystem::exists(name));
    // Only the owner may read or write the page file while Tesseract has it.
    EXPECT_EQ(test::read_file(runs_of(dir, ".mode")[0]), "600\n");
    const auto page = prepare_ocr_page(readable);
    ASSERT_TRUE(page);
    // The expected file is built from the same page twice and compared byte for byte, so a blank
    // page for the unreadable picture would show up here.
    EXPECT_EQ(test::read_file(runs_of(dir, ".tiff")[0]), *ocr_tiff_bytes({*page, *page}));
}

TEST(OcrScanReading, a_chunk_without_pages_or_cancelled_first_runs_nothing) {
    test::TempDir dir;
    const auto tesseract = recording_tesseract(dir, "x\\f");
    const PgsDisplaySet unreadable = unreadable_set();
    const PgsDisplaySet readable = readable_set();
    const std::vector<const PgsDisplaySet*> none_readable = {&unreadable, &unreadable};
    // The result keeps one slot per picture even when nothing was read, so callers can index it by
    // picture. OcrTexts(2) is two empty slots.
    EXPECT_EQ(ocr_picture_chunk(none_readable, tesseract, {}), OcrTexts(2));
    const std::vector<const PgsDisplaySet*> one_readable = {&readable};
    // The picture here is readable, so the cancel check alone is what prevents the run.
    EXPECT_EQ(ocr_picture_chunk(one_readable, tesseract, support::Cancel::when([] { return true; })), OcrTexts(1));
    EXPECT_EQ(ocr_vobsub_picture_chunk(std::vector<std::optional<VobSubPicture>>(3), tesseract, {}), OcrTexts(3));
    EXPECT_TRUE(runs_of(dir, ".name").empty());
}

TEST(OcrScanReading, every_picture_of_a_spread_sample_gets_its_chunk_text) {
    test::TempDir dir;
    // Each run reads as many pages as a chunk holds at most (13 for 100
    // pictures on 8 threads); extra pieces are dropped.
    std::string output;
    // A hundred pieces are enough even with a single thread, where one chunk holds all 100
    // pictures.
    for (int i = 0; i < 100; ++i) output += "seen\\f";
    const auto tesseract = recording_tesseract(dir, output);
    const PgsDisplaySet readable = readable_set();
    const std::vector<const PgsDisplaySet*> sets(100, &readable);
    const OcrTexts texts = ocr_pictures(sets, tesseract, {});
    EXPECT_EQ(texts, OcrTexts(100, "seen"));
    // The expected count is worked out from this machine's thread count, since the number of
    // chunks depends on it.
    EXPECT_EQ(runs_of(dir, ".name").size(), ocr_scan_chunks(100, ocr_thread_count()).size());
}

// Fills in what the conversions here share. Progress, cancelling, the result list and a track file
// are left for the test to set where it needs them.
void set_up(PgsConversion& conversion, const std::vector<const PgsDisplaySet*>& pictures,
            const std::filesystem::path& tesseract) {
    conversion.tesseract = tesseract;
    conversion.language = "eng";
    conversion.pictures = pictures;
}

TEST(OcrConversionReading, every_picture_is_read_and_progress_reaches_the_total) {
    test::TempDir dir;
    std::string output;
    // Forty pieces serve the largest chunk; the last chunk uses the first five. Each text has two
    // lines, to show that a line break inside a piece survives.
    for (int i = 0; i < 40; ++i) output += "line\\nnext\\f";
    const auto tesseract = recording_tesseract(dir, output);
    const PgsDisplaySet readable = readable_set();
    PgsConversion conversion;
    set_up(conversion, std::vector<const PgsDisplaySet*>(85, &readable), tesseract);
    std::mutex mutex;
    std::vector<std::size_t> reported;
    // Chunks may end on different workers at the same time, so the lock guards the vector.
    conversion.progress = [&](std::size_t done) {
        std::lock_guard lock(mutex);
        reported.push_back(done);
    };
    EXPECT_EQ(run_pgs_conversion(conversion), OcrTexts(85, "line\nnext"));
    // One report per chunk (40, 40 and 5 pictures) in whatever order the
    // chunks end: running totals that reach 85.
    std::sort(reported.begin(), reported.end());
    ASSERT_EQ(reported.size(), 3u);
    // The small chunk can end at any point: first gives 5, 45, 85; second gives 40, 45, 85; last
    // gives 40, 80, 85.
    EXPECT_TRUE(reported[0] == 5 || reported[0] == 40) << reported[0];
    EXPECT_TRUE(reported[1] == 45 || reported[1] == 80) << reported[1];
    EXPECT_EQ(reported[2], 85u);

    const auto names = runs_of(dir, ".name");
    EXPECT_EQ(names.size(), 3u);
    // A conversion's page files end differently from a scan's, which end in _ocr_batch.tiff. The
    // newline comes from the script's echo.
    for (const auto& name : names) EXPECT_TRUE(test::read_file(name).ends_with("_ocr_text.tiff\n"));
}

TEST(OcrConversionReading, a_chunk_without_pages_counts_as_finished_without_a_run) {
    test::TempDir dir;
    const auto tesseract = recording_tesseract(dir, "x\\f");
    const PgsDisplaySet unreadable = unreadable_set();
    PgsConversion conversion;
    set_up(conversion, std::vector<const PgsDisplaySet*>(7, &unreadable), tesseract);
    std::vector<std::size_t> reported;
    // Seven pictures make one chunk and so one report, which is why no lock is needed here.
    conversion.progress = [&](std::size_t done) { reported.push_back(done); };
    EXPECT_EQ(run_pgs_conversion(conversion), OcrTexts(7));
    // Progress counts pictures dealt with, not pictures read. Without this report a track with
    // unreadable pictures would not reach its total.
    EXPECT_EQ(reported, std::vector<std::size_t>{7});
    EXPECT_TRUE(runs_of(dir, ".name").empty());
}

TEST(OcrConversionReading, a_chunk_outside_the_picture_list_is_a_programming_error) {
    test::TempDir dir;
    PgsConversion conversion;
    set_up(conversion, {}, recording_tesseract(dir, ""));
    // The picture list is empty, so index 0 is already outside it. The worker must throw rather
    // than return three empty texts, which would look like unreadable pictures.
    EXPECT_THROW(ocr_chunk_worker(conversion, OcrChunk{0, 3}), std::out_of_range);
}

TEST(OcrConversionReading, cancelling_during_the_third_chunk_stops_its_run_and_skips_the_rest) {
    test::TempDir dir;
    // This script is not the recording one, so the test makes the folder that the script and the
    // cancel check both use.
    std::filesystem::create_directories(dir / "runs");
    const auto tesseract = dir / "tesseract";
    // The third run hangs until it is killed.
    test::write_script(tesseract,
                       "if [ \"$1\" = --list-langs ]; then exit 0; fi\n"
                       "touch " +
                           (dir / "runs").string() +
                           "/$$\n"
                           "n=$(ls " +
                           (dir / "runs").string() +
                           " | wc -l)\n"
                           "if [ \"$n\" -eq 3 ]; then sleep 30; fi\n"
                           "i=0; while [ $i -lt 40 ]; do printf 'word\\f'; i=$((i+1)); done");
    const PgsDisplaySet readable = readable_set();
    PgsConversion conversion;
    // 200 pictures make five chunks of 40: two are read, one is cancelled in its run, and two are
    // not started.
    set_up(conversion, std::vector<const PgsDisplaySet*>(200, &readable), tesseract);
    // The queue stores texts by picture index, so the list needs its full length beforehand.
    conversion.results.assign(200, std::nullopt);
    // Each run touches its marker before anything else, so this turns true once the third run has
    // begun. Markers are not removed, so it stays true for the chunks that follow.
    conversion.cancel = support::Cancel::when([&] {
        std::size_t runs = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "runs")) ++runs;
        return runs >= 3;
    });
    std::vector<std::size_t> reported;
    conversion.progress = [&](std::size_t done) { reported.push_back(done); };

    const auto started = std::chrono::steady_clock::now();
    // The counter hands out chunk indices. It lives outside the queue so that several workers can
    // share one.
    std::atomic<std::size_t> next_chunk{0};
    ocr_chunk_queue(next_chunk, ocr_conversion_chunks(200), conversion);
    // The third run sleeps for 30 seconds, so returning within 20 shows that it was stopped and
    // not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

    // The cancelled chunk still counts as finished and brings the total to 120, while the two
    // chunks skipped after it report nothing.
    EXPECT_EQ(reported, (std::vector<std::size_t>{40, 80, 120}));
    EXPECT_EQ(conversion.finished.load(), 120u);
    // Chunks one and two cover pictures 0 to 79. The cancelled chunk must leave its slots empty,
    // not filled with blank texts.
    for (std::size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(conversion.results[i].has_value(), i < 80) << i;
    }
}

// The conversion's page files in a folder.
std::size_t page_files_in(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with("_ocr_text.tiff")) ++count;
    }
    return count;
}

TEST(OcrConversionReading, the_next_chunks_pages_are_written_while_tesseract_reads_the_current_one) {
    test::TempDir dir;
    test::TempDir tmp;
    // Page files go to a folder of this test's own, so the counts below cannot pick up those of
    // other processes.
    test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    std::filesystem::create_directories(dir / "runs");
    const std::string runs = (dir / "runs").string();
    const auto tesseract = dir / "tesseract";
    // Every run but the last waits (10 s at most) until a second page file
    // lies beside its own, and logs how many it saw.
    test::write_script(tesseract,
                       "if [ \"$1\" = --list-langs ]; then exit 0; fi\n"
                       "touch " +
                           runs +
                           "/$$\n"
                           "n=$(ls " +
                           runs +
                           " | wc -l)\n"
                           "folder=$(dirname \"$1\")\n"
                           "seen=$(ls \"$folder\" | grep -c _ocr_text.tiff)\n"
                           "i=0\n"
                           "while [ \"$n\" -lt 3 ] && [ \"$seen\" -lt 2 ] && [ $i -lt 100 ]; do\n"
                           "  sleep 0.1; i=$((i+1)); seen=$(ls \"$folder\" | grep -c _ocr_text.tiff)\n"
                           "done\n"
                           "echo \"$n $seen\" >> " +
                           (dir / "seen").string() +
                           "\n"
                           "i=0; while [ $i -lt 40 ]; do printf 'word\\f'; i=$((i+1)); done");
    const PgsDisplaySet readable = readable_set();
    PgsConversion conversion;
    // 100 pictures give chunks of 40, 40 and 20, so the third run has no next chunk to wait for.
    set_up(conversion, std::vector<const PgsDisplaySet*>(100, &readable), tesseract);
    conversion.results.assign(100, std::nullopt);
    std::vector<std::size_t> reported;
    conversion.progress = [&](std::size_t done) { reported.push_back(done); };

    // One worker, on the calling thread: three chunks in turn.
    std::atomic<std::size_t> next_chunk{0};
    ocr_chunk_queue(next_chunk, ocr_conversion_chunks(100), conversion);

    EXPECT_EQ(conversion.results, OcrTexts(100, "word"));
    EXPECT_EQ(reported, (std::vector<std::size_t>{40, 80, 100}));
    std::vector<std::string> seen;
    std::ifstream log(dir / "seen");
    for (std::string line; std::getline(log, line);) seen.push_back(line);
    // A line holds the run's number and the page files it saw. "3 1" also shows that the files of
    // the first two runs were gone by the time the third looked.
    std::sort(seen.begin(), seen.end());
    // The first two runs found the next chunk's file already there.
    EXPECT_EQ(seen, (std::vector<std::string>{"1 2", "2 2", "3 1"}));
    EXPECT_EQ(page_files_in(tmp.path()), 0u);
}

TEST(OcrConversionReading, a_failure_while_the_next_chunk_is_written_waits_for_the_run_and_leaves_no_file) {
    test::TempDir dir;
    test::TempDir tmp;
    test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    std::string output;
    for (int i = 0; i < 40; ++i) output += "word\\f";
    const auto tesseract = recording_tesseract(dir, output);
    const PgsDisplaySet readable = readable_set();
    PgsConversion conversion;
    set_up(conversion, std::vector<const PgsDisplaySet*>(45, &readable), tesseract);
    conversion.results.assign(45, std::nullopt);
    // The second chunk lies outside the list: it fails while the first is read.
    const std::vector<OcrChunk> chunks = chunks_of({{0, 40}, {40, 90}});
    std::atomic<std::size_t> next_chunk{0};
    // The error from preparing the second chunk must reach the caller, but not before the first
    // run is over.
    EXPECT_THROW(ocr_chunk_queue(next_chunk, chunks, conversion), std::out_of_range);
    // The first run had ended (it was waited for), and nothing is left.
    EXPECT_EQ(runs_of(dir, ".tiff").size(), 1u);
    EXPECT_EQ(page_files_in(tmp.path()), 0u);
}

TEST(OcrConversionReading, a_track_read_from_its_file_gives_the_pages_and_texts_of_the_track_in_memory) {
    test::TempDir dir;
    // 45 pictures of two sizes: two chunks, the second of five.
    test::PgsWriter writer(720, 480);
    for (int i = 0; i < 45; ++i) {
        // Widths alternate between 4 and 5, so swapping neighbouring pictures would change the
        // bytes of the page file.
        const int side = 4 + i % 2;
        writer.add_picture(
            i * 1000, i * 1000 + 500,
            test::GrayImage{.width = side, .height = 3, .pixels = std::vector<std::uint8_t>(side * 3, 255)});
    }
    test::write_file(dir / "track.sup", writer.bytes());
    const auto track = PgsTrackFile::open(dir / "track.sup");
    ASSERT_TRUE(track);
    ASSERT_EQ(track->pictures().size(), 45u);
    // The file goes before the reading starts: what was opened is read.
    std::filesystem::remove(dir / "track.sup");

    std::string output;
    // The form feed itself is written into the script here, not a printf escape; printf passes it
    // through unchanged.
    for (int i = 0; i < 40; ++i) output += "word\f";
    PgsConversion conversion;
    set_up(conversion, {}, recording_tesseract(dir, output));
    // The conversion keeps a pointer, so the track must outlive the run. The picture list stays
    // empty because the track supplies the pictures.
    conversion.track = &*track;
    EXPECT_EQ(run_pgs_conversion(conversion), OcrTexts(45, "word"));

    // Each page file holds its chunk's pages, as the pictures in memory make them.
    std::vector<std::string> files;
    for (const auto& run : runs_of(dir, ".tiff")) files.push_back(test::read_file(run));
    // Forty pages take more bytes than five, so sorting by size tells which chunk a file belongs
    // to.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    ASSERT_EQ(files.size(), 2u);
    for (const auto& [file, chunk] : {std::pair{files[0], OcrChunk{0, 40}}, std::pair{files[1], OcrChunk{40, 45}}}) {
        std::vector<OcrPage> pages;
        for (std::size_t i = chunk.start; i < chunk.end; ++i)
            pages.push_back(*prepare_ocr_page(*track->display_set(i)));
        EXPECT_EQ(file, *ocr_tiff_bytes(pages));
    }
}

TEST(OcrConversionReading, a_vobsub_unit_longer_than_the_first_piece_is_read_whole) {
    test::TempDir dir;
    // A unit of about 64 KB, in packets of 500 bytes: with their headers it
    // runs past the first 64 KiB read.
    test::VobSubUnitLayout layout;
    // The two fields make 64,000 bytes, just under 65,536. Split into pieces of 500 that is at
    // least 128 packets, whose headers push the unit over the limit.
    layout.top_field = std::string(32'000, '\x55');
    layout.bottom_field = std::string(32'000, '\x55');
    layout.x2 = 1;
    layout.y2 = 1;
    const std::string unit = test::vobsub_unit(layout);
    // Two equal copies, so half the stream's size is exactly where the second one starts.
    const std::string stream = test::vobsub_packets(unit, 500) + test::vobsub_packets(unit, 500);
    // Guards the premise: if one copy fitted into the first piece, the test would prove nothing
    // about reading on.
    ASSERT_GT(stream.size() / 2, 64u << 10);
    test::write_file(dir / "track.sub", stream);
    const auto file = support::FilePieces::open(dir / "track.sub");
    ASSERT_TRUE(file);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    for (const std::uint64_t filepos : {std::uint64_t{0}, stream.size() / 2}) {
        const auto read = read_vobsub_unit(*file, filepos);
        ASSERT_TRUE(read) << filepos;
        EXPECT_EQ(read->size(), unit.size());
        // Decoding the same position from memory gives the reference, so both ways of reading must
        // agree on the bytes as well as the length.
        EXPECT_EQ(read, decode_vobsub_packet(bytes, filepos));
    }
    // Ten bytes before the end there is no whole unit left, and the reader answers with no value.
    EXPECT_FALSE(read_vobsub_unit(*file, stream.size() - 10));
}

TEST(OcrSlotCap, parallel_conversions_and_a_scan_never_run_more_tesseracts_than_processors) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "running");
    const auto tesseract = dir / "tesseract";
    const std::string running = (dir / "running").string();
    test::write_script(tesseract,
                       "if [ \"$1\" = --list-langs ]; then exit 0; fi\n"
                       "touch " +
                           running +
                           "/$$\n"
                           "ls " +
                           running + " | wc -l >> " + (dir / "counts").string() +
                           "\n"
                           "sleep 0.2\n"
                           "rm " +
                           running +
                           "/$$\n"
                           "printf 'word\\f'");
    const PgsDisplaySet readable = readable_set();
    // Five chunks for each conversion, enough to keep both busy at once while the scan competes
    // for the same slots.
    const std::vector<const PgsDisplaySet*> pictures(200, &readable);
    PgsConversion first;
    set_up(first, pictures, tesseract);
    PgsConversion second;
    set_up(second, pictures, tesseract);
    {
        // The threads join at the end of this block, so the counts are read after the last run has
        // written its line.
        std::jthread a([&] { run_pgs_conversion(first); });
        std::jthread b([&] { run_pgs_conversion(second); });
        std::jthread c([&] { ocr_pictures(std::vector<const PgsDisplaySet*>(16, &readable), tesseract, {}); });
    }
    std::ifstream counts(dir / "counts");
    unsigned most = 0;
    unsigned lines = 0;
    for (unsigned count = 0; counts >> count; ++lines) most = std::max(most, count);
    // Two conversions of five chunks make ten runs, and the scan adds at least one more. The check
    // keeps the cap below from passing because little ran.
    EXPECT_GE(lines, 10u);
    // A marker exists only while its script runs, so a count cannot exceed the number of scripts
    // alive at that moment.
    EXPECT_LE(most, processor_count());
    // With a single processor the cap allows no overlap, so there is none to ask for.
    if (processor_count() >= 2) {
        EXPECT_GE(most, 2u);
    }
    // Every slot must have been given back; one kept by a finished run would lower the cap for the
    // rest of the process.
    EXPECT_EQ(tesseract_slots().free_slots(), tesseract_slots().capacity());
}

}  // namespace
}  // namespace qb::subtitles
