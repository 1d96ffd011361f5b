// Picture subtitles: decoding a 1,500-picture PGS track and building every
// OCR page, against ffmpeg's own decoder going through the same track as a
// whole process, in alternated pairs — the "ratio" counter is the median
// (with _min and _max) of each pair's time of ours over ffmpeg's. (`ffmpeg -i track.sup -f null -`
// maps no stream at all in ffmpeg 5.1, since no encoder takes subtitles to
// the null muxer; `ffprobe -show_frames` decodes every subtitle instead.) Then OCR speed in pictures per second with
// one worker and with the full worker count of a conversion.
//
// Then the whole conversion of a Blu-ray-like track (pictures of 1400 × 150)
// of 300 and of 1,500 pictures, as the user starts it (extraction, reading,
// OCR, cleaning), against bare tesseract over the same pages: the same page
// files, made beforehand, run by as many processes at once as a conversion
// runs. Runs alternate ours and bare; "ratio" is the median of ours over the
// median of bare, "peak_mb" the most this process held in memory during the
// conversion (its peak resident size, reset before each run), and
// "tesseract_peak_mb" the largest tesseract process.
//
// Then the same for a coloured French track of 1,500 pictures drawn as
// discs draw them (white, yellow, grey and magenta fills inside a black
// outline, smoothed edges, some lines italic, a sound description above a
// line of dialogue, 1080p), against bare
// tesseract reading the same pictures drawn plainly (dark text on white at
// their own size), with the character error rate of both ("cer_pct",
// "plain_cer_pct").
//
// Brief mode (`--brief`, or QB_BENCH_QUICK=1 in the environment): the
// conversions of 4 and of 12 pictures (and of 6 coloured ones, three of the
// lines that show every look between them, twice each), once each, and the
// decoding bench once; no pictures-per-second sweep. It takes a few seconds.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bare_runs.h"
#include "bench/figures.h"
#include "bench/quick.h"
#include "core/media/media_probe.h"
#include "core/subtitles/ocr_page.h"
#include "core/subtitles/ocr_tiff.h"
#include "core/subtitles/ocr_workers.h"
#include "core/subtitles/pgs_file.h"
#include "core/subtitles/picture_to_text.h"
#include "core/subtitles/tesseract_runner.h"
#include "core/support/file_bytes.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/ocr_accuracy.h"

namespace {

namespace fs = std::filesystem;
using namespace qb::subtitles;
using qb::bench::median;
using qb::bench::peak_memory_mb;
using qb::bench::reset_peak_memory;

// Brief mode, set from the command line before any bench runs.
bool brief_mode = false;

// 1,500 pictures of a few rendered lines, one after another, 2 s apart.
fs::path long_pgs_track() {
    static const fs::path path = [] {
        const std::vector<std::string> lines = {"Where are you going?", "I told you already.",
                                                "We leave at dawn\nwith or without him.", "Not again!",
                                                "The river is rising fast."};
        std::vector<qb::test::GrayImage> images;
        for (const auto& line : lines) images.push_back(qb::test::render_text(line));
        qb::test::PgsWriter writer;
        for (int i = 0; i < 1500; ++i) {
            writer.add_picture(i * 2000, i * 2000 + 1500, images[static_cast<std::size_t>(i) % images.size()]);
        }
        return qb::test::text_fixture("bench-1500-pictures.sup", writer.bytes());
    }();
    return path;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_decode_and_build_pages_of_1500_pgs_pictures(benchmark::State& state) {
    const fs::path track = long_pgs_track();
    const auto ffprobe = qb::tools::tool_paths().ffprobe;
    if (!ffprobe) {
        state.SkipWithError("ffprobe is not installed");
        return;
    }
    const qb::bench::BareRun bare{
        .argv = {ffprobe->string(), "-v", "error", "-show_frames", "-of", "compact", track.string()}};
    std::size_t pages = 0;
    bool failed = false;
    const auto decode_ours = [&] {
        const auto start = std::chrono::steady_clock::now();
        const auto pictures = read_pgs_file(track);
        if (!pictures) {
            state.SkipWithError(pictures.error().c_str());
            failed = true;
            return 0.0;
        }
        pages = 0;
        for (const auto& picture : *pictures) {
            auto page = prepare_ocr_page(picture.display_set);
            pages += page ? 1 : 0;
            benchmark::DoNotOptimize(page);
        }
        return seconds_since(start);
    };
    const auto decode_bare = [&] {
        const auto start = std::chrono::steady_clock::now();
        if (qb::bench::run_bare({bare}, 1, 0) != 0) {
            state.SkipWithError("ffprobe could not decode the track");
            failed = true;
        }
        return seconds_since(start);
    };
    qb::bench::Pairs pairs;
    int pair = 0;
    for (auto _ : state) {
        double ours = 0, theirs = 0;
        qb::bench::in_turn(
            pair++, [&] { return (ours = decode_ours()) >= 0; }, [&] { return (theirs = decode_bare()) >= 0; });
        if (failed) return;
        pairs.add(ours, theirs);
    }
    state.counters["pages"] = static_cast<double>(pages);
    pairs.report_to(state, "ours_ms", "ffprobe_ms");
}

// Reads the first `count` pictures of the track as a conversion does, with
// one worker (state.range(0) == 1, the calling thread running every chunk)
// or with the conversion's own worker count.
void BM_ocr_pictures_per_second(benchmark::State& state) {
    const auto tesseract = qb::tools::tool_paths().tesseract;
    if (!tesseract) {
        state.SkipWithError("tesseract is not installed");
        return;
    }
    const auto pictures = read_pgs_file(long_pgs_track());
    if (!pictures) {
        state.SkipWithError(pictures.error().c_str());
        return;
    }
    const std::size_t count = 8 * ocr_conversion_chunk_size;
    const bool one_worker = state.range(0) == 1;
    std::size_t read = 0;
    for (auto _ : state) {
        PgsConversion conversion;
        conversion.tesseract = *tesseract;
        conversion.language = "eng";
        for (std::size_t i = 0; i < count && i < pictures->size(); ++i) {
            conversion.pictures.push_back(&(*pictures)[i].display_set);
        }
        OcrTexts texts;
        if (one_worker) {
            conversion.results.assign(conversion.pictures.size(), std::nullopt);
            std::atomic<std::size_t> next_chunk{0};
            ocr_chunk_queue(next_chunk, ocr_conversion_chunks(conversion.pictures.size()), conversion);
            texts = conversion.results;
        } else {
            texts = run_pgs_conversion(conversion);
        }
        read += texts.size();
        benchmark::DoNotOptimize(texts);
    }
    state.counters["workers"] = one_worker ? 1 : static_cast<double>(ocr_thread_count());
    state.counters["pictures_per_s"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kIsRate);
}

// ---- The whole conversion of large pictures against bare tesseract ----

constexpr int large_width = 1400;
constexpr int large_height = 150;

// A rendered line of text placed on a clear 1400 × 150 picture, as a film's
// subtitle track stores it: the whole width of the text area.
qb::test::GrayImage large_picture(std::string_view text) {
    const qb::test::GrayImage line = qb::test::render_text(text, 64);
    qb::test::GrayImage image{.width = large_width,
                              .height = large_height,
                              .pixels = std::vector<std::uint8_t>(large_width * large_height, 0)};
    const int left = std::max(0, (large_width - line.width) / 2);
    const int top = std::max(0, (large_height - line.height) / 2);
    for (int y = 0; y < std::min(line.height, large_height); ++y) {
        for (int x = 0; x < std::min(line.width, large_width - left); ++x) {
            image.pixels[static_cast<std::size_t>((top + y) * large_width + left + x)] =
                line.pixels[static_cast<std::size_t>(y * line.width + x)];
        }
    }
    return image;
}

// A video whose one subtitle track holds `count` large pictures, 2 s apart,
// and that track's .sup.
struct LargeTrack {
    fs::path video{};
    fs::path sup{};
};

// The lines of the large tracks, drawn once for every track.
const std::vector<qb::test::GrayImage>& large_pictures() {
    static const std::vector<qb::test::GrayImage> images = [] {
        std::vector<qb::test::GrayImage> drawn;
        for (const char* line :
             {"Where are you going at this hour of the night?", "I told you already, we leave before the river rises.",
              "Nobody crosses the bridge after the bells have rung.",
              "Then we walk along the water until the sun comes up.",
              "Keep your voice down, the whole village is listening."})
            drawn.push_back(large_picture(line));
        return drawn;
    }();
    return images;
}

LargeTrack large_picture_video(int count) {
    static std::map<int, LargeTrack> made;
    if (auto found = made.find(count); found != made.end()) return found->second;
    fs::path sup;
    {
        const std::vector<qb::test::GrayImage>& images = large_pictures();
        qb::test::PgsWriter writer;
        for (int i = 0; i < count; ++i) {
            writer.add_picture(i * 2000, i * 2000 + 1500, images[static_cast<std::size_t>(i) % images.size()]);
        }
        sup = qb::test::text_fixture("bench-large-" + std::to_string(count) + ".sup", writer.bytes());
    }
    const fs::path video =
        qb::test::mkvmerge_fixture("bench-large-" + std::to_string(count) + ".mkv",
                                   {qb::test::video_clip().string(), "--language", "0:eng", sup.string()});
    made.emplace(count, LargeTrack{.video = video, .sup = sup});
    return made[count];
}

// The page files a conversion of the track's .sup hands to tesseract, one
// per chunk, written into `folder`.
std::vector<fs::path> bare_page_files(const fs::path& sup, const fs::path& folder) {
    std::vector<fs::path> files;
    const auto track = PgsTrackFile::open(sup);
    if (!track) return files;
    for (const OcrChunk& chunk : ocr_conversion_chunks(track->pictures().size())) {
        const fs::path file = folder / ("chunk-" + std::to_string(chunk.start) + ".tiff");
        auto writer = OcrTiffWriter::create(file);
        if (!writer) return {};
        for (std::size_t i = chunk.start; i < chunk.end; ++i) {
            const auto set = track->display_set(i);
            const auto page = set ? prepare_ocr_page(*set) : std::nullopt;
            if (page && !writer->add(*page)) return {};
        }
        if (!writer->finish()) return {};
        files.push_back(file);
    }
    return files;
}

// Bare tesseract over the page files, as many at once as a conversion runs.
bool run_bare_tesseract(const std::vector<fs::path>& files, const fs::path& tesseract,
                        const std::string& language = "eng") {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    {
        std::vector<std::jthread> workers;
        const std::size_t count = std::min<std::size_t>(files.size(), ocr_thread_count());
        for (std::size_t w = 0; w < count; ++w) {
            workers.emplace_back([&] {
                for (std::size_t n = next.fetch_add(1); n < files.size(); n = next.fetch_add(1)) {
                    const auto output = qb::tools::run_tool_output(tesseract_command(files[n], tesseract, language));
                    if (!output || output->exit_code != 0) failed = true;
                }
            });
        }
    }
    return !failed;
}

void BM_convert_large_pictures(benchmark::State& state) {
    const auto tools = qb::tools::tool_paths();
    if (!tools.tesseract || !tools.mkvextract || !tools.mkvmerge) {
        state.SkipWithError("tesseract and MKVToolNix are needed");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const auto [video, sup] = large_picture_video(count);
    const auto probed = qb::media::probe_media_file(video.string(), tools);
    if (!probed || probed->subtitle_tracks.empty()) {
        state.SkipWithError("the bench video has no subtitle track");
        return;
    }
    const auto track = probed->subtitle_tracks.front();
    const fs::path folder = qb::test::fixture_dir() / ("bench-large-" + std::to_string(count) + "-pages");
    fs::create_directories(folder);
    const auto files = bare_page_files(sup, folder);
    if (files.empty()) {
        state.SkipWithError("the bench's page files could not be written");
        return;
    }
    std::vector<double> ours;
    std::vector<double> bare;
    double peak = 0;
    std::size_t cues = 0;
    const bool peak_known = reset_peak_memory();
    for (auto _ : state) {
        reset_peak_memory();
        auto start = std::chrono::steady_clock::now();
        const auto converted = picture_track_to_text(video, track, tools, {}, {});
        ours.push_back(seconds_since(start));
        peak = std::max(peak, peak_memory_mb());
        if (!converted) {
            state.SkipWithError(converted.error().c_str());
            break;
        }
        cues = converted->size();

        start = std::chrono::steady_clock::now();
        const bool ran = run_bare_tesseract(files, *tools.tesseract);
        bare.push_back(seconds_since(start));
        if (!ran) {
            state.SkipWithError("bare tesseract failed");
            break;
        }
    }
    fs::remove_all(folder);
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    state.counters["pictures"] = count;
    state.counters["cues"] = static_cast<double>(cues);
    state.counters["ours_s"] = median(ours);
    state.counters["bare_s"] = median(bare);
    state.counters["ratio"] = median(bare) > 0 ? median(ours) / median(bare) : 0;
    state.counters["peak_mb"] = peak_known ? peak : -1;
    state.counters["tesseract_peak_mb"] = static_cast<double>(children.ru_maxrss) / 1024.0;
}

// ---- A coloured track as discs draw it, against the plain pictures ----

struct ColouredLine {
    const char* text;
    qb::test::RgbColour fill;
    bool italic;
    std::optional<qb::test::RgbColour> first_line_fill{};
};

// Every line; a brief run takes three, which show every look between them
// (each fill, italics, two lines, a sound description above dialogue).
const std::vector<ColouredLine>& coloured_lines() {
    static const std::vector<ColouredLine> lines = {
        {"Tiens, il est déjà là.", {255, 255, 255}, false},
        {"Ils étaient à côté\nde la fenêtre.", {255, 255, 0}, false},
        {"Musique douce", {135, 20, 135}, false},
        {"On frappe.", {165, 35, 165}, false},
        {"Il a bien reçu ta lettre.", {110, 110, 110}, true},
        {"C'est un garçon naïf, il y croit.", {255, 255, 255}, true},
        {"Tiens, voilà ton père.", {255, 255, 0}, true},
        {"Ça ne fait rien, j'irai seul.", {150, 30, 150}, false},
        {"Musique douce\nElle était là hier soir.", {255, 255, 255}, false, qb::test::RgbColour{150, 30, 150}},
    };
    static const std::vector<ColouredLine> brief_lines = {lines[1], lines[4], lines[8]};
    return brief_mode ? brief_lines : lines;
}

struct ColouredTrack {
    fs::path video{};
    std::vector<qb::test::GrayImage> plain{};  // one per distinct line
};

const ColouredTrack& coloured_track(int count) {
    static std::map<int, ColouredTrack> made;
    if (auto found = made.find(count); found != made.end()) return found->second;
    std::vector<qb::test::DrawnSubtitle> drawn;
    for (const ColouredLine& line : coloured_lines()) {
        drawn.push_back(qb::test::draw_subtitle(
            line.text, {.fill = line.fill, .first_line_fill = line.first_line_fill, .italic = line.italic}));
    }
    qb::test::PgsWriter writer;
    for (int i = 0; i < count; ++i) {
        writer.add_picture(i * 2000, i * 2000 + 1500, drawn[static_cast<std::size_t>(i) % drawn.size()].disc);
    }
    const fs::path sup = qb::test::text_fixture("bench-coloured-" + std::to_string(count) + ".sup", writer.bytes());
    ColouredTrack track;
    track.video = qb::test::mkvmerge_fixture("bench-coloured-" + std::to_string(count) + ".mkv",
                                             {qb::test::video_clip().string(), "--language", "0:fre", sup.string()});
    for (const auto& picture : drawn) track.plain.push_back(picture.plain);
    return made.emplace(count, std::move(track)).first->second;
}

// The plain pictures of a `count`-picture track as page files of one chunk
// each, written into `folder`.
std::vector<fs::path> plain_page_files(const ColouredTrack& track, int count, const fs::path& folder) {
    std::vector<fs::path> files;
    for (const OcrChunk& chunk : ocr_conversion_chunks(static_cast<std::size_t>(count))) {
        const fs::path file = folder / ("plain-" + std::to_string(chunk.start) + ".tiff");
        auto writer = OcrTiffWriter::create(file);
        if (!writer) return {};
        for (std::size_t i = chunk.start; i < chunk.end; ++i) {
            const qb::test::GrayImage& image = track.plain[i % track.plain.size()];
            const OcrPage page{.width = static_cast<std::uint32_t>(image.width),
                               .height = static_cast<std::uint32_t>(image.height),
                               .pixels = image.pixels};
            if (!writer->add(page)) return {};
        }
        if (!writer->finish()) return {};
        files.push_back(file);
    }
    return files;
}

void BM_convert_coloured_track(benchmark::State& state) {
    const auto tools = qb::tools::tool_paths();
    if (!tools.tesseract || !tools.mkvextract || !tools.mkvmerge || !tools.ffmpeg) {
        state.SkipWithError("tesseract, ffmpeg and MKVToolNix are needed");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const ColouredTrack& track = coloured_track(count);
    const auto probed = qb::media::probe_media_file(track.video.string(), tools);
    if (!probed || probed->subtitle_tracks.empty()) {
        state.SkipWithError("the bench video has no subtitle track");
        return;
    }
    const auto subtitle = probed->subtitle_tracks.front();
    const fs::path folder = qb::test::fixture_dir() / ("bench-coloured-" + std::to_string(count) + "-pages");
    fs::create_directories(folder);
    const auto files = plain_page_files(track, count, folder);
    if (files.empty()) {
        state.SkipWithError("the bench's page files could not be written");
        return;
    }
    // Character errors of the plain pictures, read once.
    qb::test::CharacterErrors plain_errors;
    const auto plain_texts = qb::test::read_plainly(track.plain, *tools.tesseract, "fra");
    for (std::size_t i = 0; i < track.plain.size(); ++i) {
        plain_errors.add(plain_texts[i].value_or(""), coloured_lines()[i].text);
    }

    std::vector<double> ours;
    std::vector<double> bare;
    double peak = 0;
    qb::test::CharacterErrors our_errors;
    const bool peak_known = reset_peak_memory();
    for (auto _ : state) {
        reset_peak_memory();
        auto start = std::chrono::steady_clock::now();
        const auto converted = picture_track_to_text(track.video, subtitle, tools, {}, {});
        ours.push_back(seconds_since(start));
        peak = std::max(peak, peak_memory_mb());
        if (!converted) {
            state.SkipWithError(converted.error().c_str());
            break;
        }
        // Cues of repeated lines are never merged (2 s apart, 500 ms gaps);
        // a picture read as nothing leaves no cue and counts as all wrong.
        our_errors = {};
        std::map<std::int64_t, std::string> read;
        for (const auto& cue : *converted) read[cue.start_ms] = cue.text;
        for (int i = 0; i < count; ++i) {
            const auto found = read.find(static_cast<std::int64_t>(i) * 2000);
            our_errors.add(found == read.end() ? "" : found->second,
                           coloured_lines()[static_cast<std::size_t>(i) % coloured_lines().size()].text);
        }

        start = std::chrono::steady_clock::now();
        const bool ran = run_bare_tesseract(files, *tools.tesseract, "fra");
        bare.push_back(seconds_since(start));
        if (!ran) {
            state.SkipWithError("bare tesseract failed");
            break;
        }
    }
    fs::remove_all(folder);
    state.counters["pictures"] = count;
    state.counters["ours_s"] = median(ours);
    state.counters["bare_s"] = median(bare);
    state.counters["ratio"] = median(bare) > 0 ? median(ours) / median(bare) : 0;
    state.counters["peak_mb"] = peak_known ? peak : -1;
    state.counters["cer_pct"] = our_errors.percent();
    state.counters["plain_cer_pct"] = plain_errors.percent();
}

bool brief_run(int& argc, char** argv) {
    bool brief = qb::bench::quick_run();
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--brief") {
            brief = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return brief;
}

}  // namespace

int main(int argc, char** argv) {
    brief_mode = brief_run(argc, argv);
    benchmark::RegisterBenchmark("BM_decode_and_build_pages_of_1500_pgs_pictures",
                                 BM_decode_and_build_pages_of_1500_pgs_pictures)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(brief_mode ? 1 : 3);
    if (!brief_mode) {
        benchmark::RegisterBenchmark("BM_ocr_pictures_per_second", BM_ocr_pictures_per_second)
            ->Arg(1)
            ->Arg(0)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    auto* conversion = benchmark::RegisterBenchmark("BM_convert_large_pictures", BM_convert_large_pictures)
                           ->Unit(benchmark::kSecond)
                           ->UseRealTime();
    auto* coloured = benchmark::RegisterBenchmark("BM_convert_coloured_track", BM_convert_coloured_track)
                         ->Unit(benchmark::kSecond)
                         ->UseRealTime();
    if (brief_mode) {
        conversion->Arg(4)->Arg(12)->Iterations(1);
        coloured->Arg(6)->Iterations(1);
    } else {
        conversion->Arg(300)->Arg(1500)->Iterations(3);
        coloured->Arg(1500)->Iterations(3);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
