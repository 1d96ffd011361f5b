// Title guessing over 100,000 file names, and rendering plus sanitising
// 10,000 names, in the mix a large library drop brings: release names,
// episodes, plain titles, disc-rip titles and long non-ASCII names.

#include <array>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/naming/disc_rip_title.h"
#include "core/naming/file_names.h"
#include "core/naming/title_guess.h"

namespace {

// Times three naming steps over generated file names: guessing a title, classifying a path as a
// disc rip, and rendering a guess into a file name. Inputs are built before the timed loops, so
// the rendering figure leaves out the guessing it depends on. Each benchmark ends in per_item,
// which must get the same count as file_names did or the time per name comes out wrong.
constexpr int guess_count = 100'000;
constexpr int name_count = 10'000;

// Every shape needs a {n}: file_names replaces the first one it finds, and without it replace
// would throw std::out_of_range.
const std::array<std::string_view, 8> name_shapes{
    "The.Matrix.{n}.1999.1080p.BluRay.x264-GROUP.mkv",
    "Show.Name.S01E{n}.Episode.Title.720p.HDTV.x264-GRP.mkv",
    "[Group] Movie Name {n} (2010) [1080p].mkv",
    "Movie Name {n}.mp4",
    "Spider-Man {n}.mkv",
    "title_t{n}.mkv",
    "\u540d\u524d\u306e\u3042\u308b\u6620\u753b {n} (2001).mkv",
    "Some.Movie.{n}.720p.WEB-DL.DDP5.1.Atmos.x265-GRP.mkv",
};

std::vector<std::string> file_names(int count) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Shape and number both follow from i: 9 picks the second shape and gives S01E9, without
        // zero padding. The pairs repeat every 200 names, the least common multiple of 8 and 100,
        // so larger counts add repeats, not new names.
        std::string name(name_shapes[static_cast<std::size_t>(i) % name_shapes.size()]);
        name.replace(name.find("{n}"), 3, std::to_string(i % 100));
        names.push_back(std::move(name));
    }
    return names;
}

void per_item(benchmark::State& state, int items) {
    state.SetItemsProcessed(state.iterations() * items);
    // Seconds per item: 50 ms for an iteration over 10,000 names reports 5 microseconds.
    state.counters["per_item"] =
        benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void guess_titles(benchmark::State& state) {
    const std::vector<std::string> names = file_names(guess_count);
    for (auto _ : state) {
        for (const std::string& name : names) benchmark::DoNotOptimize(qb::naming::guess_title(name));
    }
    per_item(state, guess_count);
}

void classify_disc_rip_paths(benchmark::State& state) {
    std::vector<std::string> paths;
    // The folders are the same for every path, so only the file name varies.
    for (const std::string& name : file_names(name_count)) paths.push_back("/rips/Show Name/Season 2/Disc 1/" + name);
    for (auto _ : state) {
        for (const std::string& path : paths) benchmark::DoNotOptimize(qb::naming::classify_disc_rip_title(path));
    }
    per_item(state, name_count);
}

void render_and_sanitise(benchmark::State& state) {
    std::vector<qb::naming::TitleGuess> guesses;
    for (const std::string& name : file_names(name_count)) guesses.push_back(qb::naming::guess_title(name));
    for (auto _ : state) {
        for (const auto& guess : guesses) {
            // Filling the values happens inside the timed loop, so its cost counts towards
            // rendering. A guess without a year stays nullopt instead of becoming a number.
            const qb::naming::TemplateValues values{
                .title = guess.title,
                .year = guess.year ? std::optional<std::int32_t>(static_cast<std::int32_t>(*guess.year)) : std::nullopt,
                .season = guess.season,
                .episode = guess.episode,
                .episode_title = guess.episode_title,
            };
            benchmark::DoNotOptimize(qb::naming::filename_from_guess("film.mkv", guess.kind, values, "{title} ({year})",
                                                                     "{title} - {se} - {episode_title}"));
        }
    }
    per_item(state, name_count);
}

}  // namespace

BENCHMARK(guess_titles)->Unit(benchmark::kMillisecond);
BENCHMARK(classify_disc_rip_paths)->Unit(benchmark::kMillisecond);
BENCHMARK(render_and_sanitise)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
