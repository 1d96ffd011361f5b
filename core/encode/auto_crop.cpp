/*
 * Finds the black bars of a video by running ffmpeg's cropdetect over short stretches and choosing
 * one rectangle from what the runs print. Start positions come from the duration, each run's
 * stderr text is collected, and the largest crop in all of it becomes the candidate. That
 * candidate is returned only if it passes a plausibility test against the first video track's
 * size. The cached entry point wraps this measurement and stores a finding only when it is marked
 * as one to keep.
 */
#include "core/encode/auto_crop.h"

#include <charconv>

#include "core/encode/encoder_option_safety.h"
#include "core/encode/pass_args.h"
#include "core/log/diagnostics_log.h"
#include "core/support/number_text.h"
#include "core/support/pattern.h"
#include "core/support/text_fill.h"
#include "core/tools/tool_runner.h"
#include "core/utf8/utf8.h"

namespace qb::encode {

namespace {

// Only unsigned digits match, so a report with a negative number, such as "crop=-16:800:0:0", is
// passed over. area_of relies on this when it subtracts '0' from each character.
constinit support::LazyPattern crop_line{"crop=([0-9]+):([0-9]+):([0-9]+):([0-9]+)"};

// Each measuring run reads this many seconds from its position.
constexpr std::string_view stretch_seconds = "8";

// Empty pieces are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty piece.
// The pieces are views, so the text must outlive them.
std::vector<std::string_view> split_at_colons(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        pieces.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) return pieces;
        start = colon + 1;
    }
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole piece: "12px" stops early and is refused, as is a value too
    // large for 64 bits.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// W × H of four digit groups that may be too long for 64 bits; such a match
// can never win believably, but must not overflow while it is compared.
unsigned __int128 area_of(std::string_view width, std::string_view height) {
    // Each side stops at 2^63, so the product is at most 2^126 and fits in 128 bits. Testing after
    // every digit keeps the multiplication by ten in range too.
    constexpr unsigned __int128 cap = static_cast<unsigned __int128>(1) << 63;
    auto value = [cap](std::string_view digits) {
        unsigned __int128 number = 0;
        for (char digit : digits) {
            number = number * 10 + static_cast<unsigned>(digit - '0');
            if (number > cap) return cap;
        }
        return number;
    };
    return value(width) * value(height);
}

}  // namespace

// A 20 s video gives 2, 5, 8, 11, 14 and 17 s. The 8 s stretches then overlap, and the last ones
// end early at the end of the file.
std::vector<double> auto_crop_positions(std::int64_t duration_ms) {
    if (duration_ms <= 8000) return {0.0};
    const double d = static_cast<double>(duration_ms) / 1000.0;
    return {d * 0.10, d * 0.25, d * 0.40, d * 0.55, d * 0.70, d * 0.85};
}

std::optional<std::int64_t> next_int_field(const std::vector<std::string_view>& pieces, std::size_t& next) {
    while (next < pieces.size()) {
        // The index advances before the result is known, so a piece that fails to parse is used up
        // too and the loop always ends.
        if (auto value = parse_i64(pieces[next++])) return value;
    }
    return std::nullopt;
}

// Taking the largest area keeps a dark scene, where cropdetect sees too small a picture, from
// cutting into what another stretch showed. Between 1920:800 (1,536,000) and 1920:804 (1,543,680)
// the second wins.
std::optional<std::string> largest_reported_crop(const std::vector<std::string>& outputs) {
    std::optional<std::string> best;
    unsigned __int128 best_area = 0;
    for (const auto& output : outputs) {
        const std::string text = utf8::to_valid_utf8(output);
        std::size_t from = 0;
        while (auto found = crop_line->find(text, from)) {
            // Searching resumes after the match, so every report in an output is compared, not
            // just its first.
            from = found->end();
            auto groups = crop_line->captures(found->text);
            if (!groups) continue;
            const auto area = area_of((*groups)[1]->text, (*groups)[2]->text);
            // The test for an empty best lets the first match in even when its area is 0; the
            // strict comparison keeps the earlier of two equal areas.
            if (!best || area > best_area) {
                best_area = area;
                best = support::fill("{}:{}:{}:{}",
                                     {(*groups)[1]->text, (*groups)[2]->text, (*groups)[3]->text, (*groups)[4]->text});
            }
        }
    }
    return best;
}

// For a 1920x1080 picture, 1920:804:0:138 passes: 2 * 804 is at least 1080 and 804 + 138 = 942
// stays inside. 1920:500:0:290 fails, because 2 * 500 is below 1080.
bool crop_is_believable(std::string_view crop, std::int64_t width, std::int64_t height) {
    if (!crop_rect_is_valid(crop)) return false;
    const auto pieces = split_at_colons(crop);
    // The four reads share this index, so their order decides which number is W, H, X and Y.
    std::size_t next = 0;
    const auto w = next_int_field(pieces, next);
    const auto h = next_int_field(pieces, next);
    const auto x = next_int_field(pieces, next);
    const auto y = next_int_field(pieces, next);
    if (!w || !h || !x || !y || *w < 1 || *h < 1) return false;
    // Six digits at most each: none of these sums can overflow.
    if (width >= 1 && height >= 1) {
        if (2 * *w < width || *w + *x > width) return false;
        if (2 * *h < height || *h + *y > height) return false;
    }
    return true;
}

AutoCropFinding measure_auto_crop(const tools::ToolPaths& tools, const media::ProbedFile& probe,
                                  const support::Cancel& cancel) {
    if (probe.duration_ms < 1) return {.crop = std::nullopt, .keep = false};
    if (!tools.ffmpeg) return {};
    // What was measured up to a cancel says nothing about the whole file.
    const AutoCropFinding cancelled{.crop = std::nullopt, .keep = false};

    const std::string filter = support::fill_values("cropdetect=round={}", auto_crop_rounding);
    std::vector<std::string> outputs;
    for (double position : auto_crop_positions(probe.duration_ms)) {
        if (cancel.requested()) return cancelled;
        // -ss and -t stand before -i and so apply to the input: ffmpeg seeks to the position
        // instead of decoding everything before it. The null output discards the frames, as only
        // the text on stderr is wanted.
        const tools::ToolCommand command{
            .program = *tools.ffmpeg,
            .args = {"-hide_banner", "-ss", support::shortest_decimal(position), "-t", std::string(stretch_seconds),
                     "-i", probe.path, "-vf", filter, "-f", "null", std::string(null_output_path)},
        };
        auto output = tools::run_tool_cancellable(command, cancel);
        // Asked again after the run, since a cancel during it may have left partial output that
        // must not count.
        if (cancel.requested()) return cancelled;
        // A run that gives no result is skipped, and the remaining stretches still decide.
        if (output) outputs.push_back(std::move(output->stderr_bytes));
    }

    auto found = largest_reported_crop(outputs);
    if (!found) return {};
    // Without a video track the size is 0x0, which crop_is_believable treats as unknown and so
    // skips its size tests.
    const std::int64_t width = probe.video_tracks.empty() ? 0 : probe.video_tracks.front().width;
    const std::int64_t height = probe.video_tracks.empty() ? 0 : probe.video_tracks.front().height;
    if (!crop_is_believable(*found, width, height)) {
        log::log_line(log::Level::Warn,
                      support::fill_values("automatic crop {} of a {}x{} picture is not believable; not cropping",
                                           *found, width, height));
        return {};
    }
    return {.crop = std::move(found)};
}

// `path` is only the cache key, while ffmpeg reads probe.path, so both must stand for the same
// file.
std::optional<std::string> detect_auto_crop(CropCache& cache, const tools::ToolPaths& tools, const std::string& path,
                                            const media::ProbedFile& probe) {
    if (auto cached = cache.find(path); cached != cache.end()) return cached->second;
    auto finding = measure_auto_crop(tools, probe);
    if (finding.keep) cache[path] = finding.crop;
    return finding.crop;
}

}  // namespace qb::encode
