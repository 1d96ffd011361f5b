#include "core/subtitles/ocr_ink.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace qb::subtitles {

namespace {

constexpr std::uint8_t no_ink = 255;
// Two groups of solid luminances are fill and outline only when their most
// used colours lie this far apart; otherwise the solid colours are one fill
// drawn in a few nearby shades. However few pixels a group covers, it
// counts: the fill of a small line in a large opaque box is a few percent.
constexpr int min_fill_outline_distance = 20;
// Touching ratios closer than this don't tell fill from outline; the lighter
// group is then the fill, as on nearly every disc.
constexpr double min_touch_difference = 0.05;
// A colour is a fill of its own only when at least one of this many of its
// pixels lies inside an area of it: blends are rings one pixel wide.
constexpr std::uint64_t min_fill_inside_share = 10;

std::uint8_t most_opaque_used(const std::array<InkColour, 256>& palette, const std::array<std::uint64_t, 256>& pixels) {
    std::uint8_t most = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        if (pixels[i] > 0) most = std::max(most, palette[i].alpha);
    }
    return most;
}

bool is_solid(const InkColour& colour, std::uint8_t most_opaque) {
    return colour.alpha >= ocr_ink_min_opacity && 2 * static_cast<unsigned>(colour.alpha) >= most_opaque;
}

// The luminance at or below which a solid pixel falls in the darker group:
// the split with the greatest variance between the groups. None when every
// solid pixel has one luminance.
std::optional<int> darker_group_limit(const std::array<std::uint64_t, 256>& histogram) {
    double total = 0;
    double sum = 0;
    for (int l = 0; l < 256; ++l) {
        total += static_cast<double>(histogram[l]);
        sum += static_cast<double>(histogram[l]) * l;
    }
    double below = 0;
    double below_sum = 0;
    double best = 0;
    std::optional<int> limit;
    for (int l = 0; l < 255; ++l) {
        below += static_cast<double>(histogram[l]);
        below_sum += static_cast<double>(histogram[l]) * l;
        const double above = total - below;
        if (below == 0 || above == 0) continue;
        const double difference = below_sum / below - (sum - below_sum) / above;
        const double between = below * above * difference * difference;
        if (between > best) {
            best = between;
            limit = l;
        }
    }
    return limit;
}

// The solid colours of one luminance group: the most used of them, how many
// pixels they cover, and how many of those touch a clear pixel.
struct Group {
    std::optional<std::size_t> main{};
    std::uint64_t pixels = 0;
    std::uint64_t by_clear = 0;

    double touch_ratio() const { return pixels == 0 ? 0 : static_cast<double>(by_clear) / pixels; }
};

std::uint8_t grey_of(double ink) {
    const double clamped = std::clamp(ink, 0.0, 1.0);
    return static_cast<std::uint8_t>(std::lround(255.0 * (1.0 - clamped)));
}

}  // namespace

PaletteUse count_palette_use(const IndexPicture& picture, const std::array<InkColour, 256>& palette) {
    PaletteUse use;
    if (picture.indices.size() != static_cast<std::uint64_t>(picture.width) * picture.height) return use;
    for (std::uint8_t index : picture.indices) ++use.pixels[index];
    const std::uint8_t most_opaque = most_opaque_used(palette, use.pixels);
    std::array<bool, 256> clear{};
    for (std::size_t i = 0; i < 256; ++i) clear[i] = 2 * static_cast<unsigned>(palette[i].alpha) < most_opaque;

    const std::size_t width = picture.width;
    const std::size_t height = picture.height;
    const std::uint8_t* at = picture.indices.data();
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t index = at[y * width + x];
            if (clear[index]) continue;
            if (x == 0 || y == 0 || x + 1 == width || y + 1 == height) {
                ++use.by_clear[index];
                continue;
            }
            const std::uint8_t left = at[y * width + x - 1];
            const std::uint8_t right = at[y * width + x + 1];
            const std::uint8_t up = at[(y - 1) * width + x];
            const std::uint8_t down = at[(y + 1) * width + x];
            if (clear[left] || clear[right] || clear[up] || clear[down]) ++use.by_clear[index];
            if (left == index && right == index && up == index && down == index) ++use.inside[index];
        }
    }
    return use;
}

std::array<std::uint8_t, 256> ink_greys(const std::array<InkColour, 256>& palette, const PaletteUse& use) {
    std::array<std::uint8_t, 256> greys;
    greys.fill(no_ink);
    const std::uint8_t most_opaque = most_opaque_used(palette, use.pixels);
    if (most_opaque < ocr_ink_min_opacity) return greys;

    std::array<std::uint64_t, 256> histogram{};
    std::uint64_t solid_pixels = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        if (use.pixels[i] == 0 || !is_solid(palette[i], most_opaque)) continue;
        histogram[palette[i].luminance] += use.pixels[i];
        solid_pixels += use.pixels[i];
    }
    if (solid_pixels == 0) return greys;

    // 1. Split the solid colours into a darker and a lighter group.
    const std::optional<int> limit = darker_group_limit(histogram);
    Group darker;
    Group lighter;
    for (std::size_t i = 0; i < 256; ++i) {
        if (use.pixels[i] == 0 || !is_solid(palette[i], most_opaque)) continue;
        Group& group = limit && palette[i].luminance <= *limit ? darker : lighter;
        group.pixels += use.pixels[i];
        group.by_clear += use.by_clear[i];
        if (!group.main || use.pixels[i] > use.pixels[*group.main]) group.main = i;
    }

    // 2. Two real groups are fill and outline; the fill is the one that
    //    keeps away from the clear background.
    const Group* fill = &lighter;
    const Group* outline = nullptr;
    if (darker.main && lighter.main) {
        const int distance = palette[*lighter.main].luminance - palette[*darker.main].luminance;
        if (distance >= min_fill_outline_distance) {
            outline = &darker;
            if (darker.touch_ratio() + min_touch_difference < lighter.touch_ratio()) std::swap(fill, outline);
        } else if (darker.pixels > lighter.pixels) {
            fill = &darker;
        }
    } else if (darker.main) {
        fill = &darker;
    }
    const InkColour fill_colour = palette[*fill->main];
    // Solid colours of one shade with nothing clear around them are a box
    // (a blacked-out frame), not letters.
    if (!outline) {
        std::uint64_t clear_pixels = 0;
        for (std::size_t i = 0; i < 256; ++i) {
            if (2 * static_cast<unsigned>(palette[i].alpha) < most_opaque) clear_pixels += use.pixels[i];
        }
        if (clear_pixels == 0) return greys;
    }

    if (!outline) {
        // 3. Without an outline every visible colour is ink as far as its
        //    opacity goes.
        for (std::size_t i = 0; i < 256; ++i) {
            const InkColour colour = palette[i];
            if (use.pixels[i] == 0 || colour.alpha < ocr_ink_min_opacity) continue;
            greys[i] = grey_of(static_cast<double>(colour.alpha) / fill_colour.alpha);
        }
        return greys;
    }

    // 3. The fills: the main one, and every other solid colour on its side
    //    of the outline that stands apart from it and covers areas of its
    //    own away from the background. Distances are luminance steps from
    //    the outline towards the fills.
    const int outline_luminance = palette[*outline->main].luminance;
    const int towards = fill_colour.luminance > outline_luminance ? 1 : -1;
    const auto distance_of = [&](std::size_t i) { return (palette[i].luminance - outline_luminance) * towards; };
    std::vector<int> fill_distances = {distance_of(*fill->main)};
    for (std::size_t i = 0; i < 256; ++i) {
        if (use.pixels[i] == 0 || !is_solid(palette[i], most_opaque) || i == *fill->main || i == *outline->main) {
            continue;
        }
        const bool apart = distance_of(i) >= min_fill_outline_distance;
        const bool has_areas = use.inside[i] * min_fill_inside_share >= use.pixels[i];
        const bool away = use.by_clear[i] * 2 < use.pixels[i];
        if (apart && has_areas && away) fill_distances.push_back(distance_of(i));
    }
    std::sort(fill_distances.begin(), fill_distances.end());

    // 4. Every colour's grey: its opacity against the fill's, times how far
    //    it lies from the outline towards the nearest fill at or beyond it.
    for (std::size_t i = 0; i < 256; ++i) {
        const InkColour colour = palette[i];
        if (use.pixels[i] == 0 || colour.alpha < ocr_ink_min_opacity) continue;
        const double opacity = std::min(1.0, static_cast<double>(colour.alpha) / fill_colour.alpha);
        const int distance = distance_of(i);
        const auto beyond = std::lower_bound(fill_distances.begin(), fill_distances.end(), distance);
        const double towards_fill =
            beyond == fill_distances.end() ? 1.0 : static_cast<double>(distance) / static_cast<double>(*beyond);
        greys[i] = grey_of(opacity * towards_fill);
    }
    return greys;
}

}  // namespace qb::subtitles
