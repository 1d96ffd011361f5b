#include "core/subtitles/ocr_page.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qb::subtitles {

namespace {

constexpr std::uint8_t white = 255;
constexpr std::uint32_t gap_rows = 4;

struct DecodedObject {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> indices{};
};

// The luminance of a VobSub colour: single precision, red and green first,
// then blue; then held to 0…255 and cut towards zero.
std::uint8_t vobsub_luminance(const VobSubColour& colour) {
    float luminance = 0.299f * static_cast<float>(colour.red) + 0.587f * static_cast<float>(colour.green);
    luminance = luminance + 0.114f * static_cast<float>(colour.blue);
    return static_cast<std::uint8_t>(std::clamp(luminance, 0.0f, 255.0f));
}

}  // namespace

std::optional<OcrPage> prepare_ocr_page(const PgsDisplaySet& display_set) {
    std::array<InkColour, 256> palette{};
    for (const auto& [index, entry] : display_set.palette) {
        palette[index] = InkColour{.luminance = entry.y, .alpha = entry.alpha};
    }

    std::vector<std::uint16_t> ids = display_set.object_ids;
    std::sort(ids.begin(), ids.end());

    std::vector<DecodedObject> objects;
    std::uint64_t canvas_width = 0;
    std::uint64_t canvas_height = 0;
    for (std::uint16_t id : ids) {
        const auto found = display_set.objects.find(id);
        if (found == display_set.objects.end()) continue;
        const PgsObject& object = found->second;
        if (object.width == 0 || object.height == 0) continue;
        std::vector<std::uint8_t> indices = decode_pgs_rle(object.rle_data, object.width, object.height);
        if (indices.empty()) continue;

        canvas_width = std::max<std::uint64_t>(canvas_width, object.width);
        canvas_height += object.height + (objects.empty() ? 0 : gap_rows);
        // Refuse before the canvas is allocated (or the list grows further).
        if (canvas_width * canvas_height > ocr_max_page_pixels) return std::nullopt;
        objects.push_back(DecodedObject{.width = object.width, .height = object.height, .indices = std::move(indices)});
    }
    if (objects.empty() || canvas_width == 0 || canvas_height == 0) return std::nullopt;

    // Each object is weighed on its own, though they share the palette: two
    // lines shown together may have fills of their own (white dialogue, a
    // magenta sound description).
    if (objects.size() == 1) {
        // One object is the whole page: its indices become the page's greys
        // where they lie, without a second picture-sized buffer.
        DecodedObject& object = objects.front();
        const IndexPicture picture{.indices = object.indices, .width = object.width, .height = object.height};
        const std::array<std::uint8_t, 256> grey_of = ink_greys(palette, count_palette_use(picture, palette));
        for (std::uint8_t& pixel : object.indices) pixel = grey_of[pixel];
        return OcrPage{.width = object.width, .height = object.height, .pixels = std::move(object.indices)};
    }
    const auto width = static_cast<std::size_t>(canvas_width);
    std::vector<std::uint8_t> canvas(width * static_cast<std::size_t>(canvas_height), white);
    std::size_t top = 0;
    for (const DecodedObject& object : objects) {
        const IndexPicture picture{.indices = object.indices, .width = object.width, .height = object.height};
        const std::array<std::uint8_t, 256> grey_of = ink_greys(palette, count_palette_use(picture, palette));
        for (std::size_t row = 0; row < object.height; ++row) {
            const auto from = object.indices.begin() + static_cast<std::ptrdiff_t>(row * object.width);
            std::transform(from, from + object.width, canvas.begin() + static_cast<std::ptrdiff_t>((top + row) * width),
                           [&](std::uint8_t index) { return grey_of[index]; });
        }
        top += object.height + gap_rows;
    }
    return OcrPage{.width = static_cast<std::uint32_t>(canvas_width),
                   .height = static_cast<std::uint32_t>(canvas_height),
                   .pixels = std::move(canvas)};
}

std::optional<OcrPage> prepare_vobsub_ocr_page(const VobSubPicture& picture) {
    if (picture.width == 0 || picture.height == 0) return std::nullopt;
    const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
    if (picture.pixels.size() < count) return std::nullopt;

    // The four colours (background, fill, outline, smoothing in the usual
    // order, though nothing relies on it) as a palette of indices 0 to 3.
    std::array<InkColour, 256> palette{};
    for (std::size_t c = 0; c < 4; ++c) {
        palette[c] = InkColour{.luminance = vobsub_luminance(picture.colours[c]), .alpha = picture.alpha[c]};
    }
    std::vector<std::uint8_t> indices(count);
    for (std::size_t i = 0; i < count; ++i) indices[i] = picture.pixels[i] & 0x03;
    const IndexPicture whole{.indices = indices, .width = picture.width, .height = picture.height};
    const std::array<std::uint8_t, 256> grey_of = ink_greys(palette, count_palette_use(whole, palette));

    OcrPage page{.width = picture.width, .height = picture.height, .pixels = std::move(indices)};
    for (std::uint8_t& pixel : page.pixels) pixel = grey_of[pixel];
    return page;
}

}  // namespace qb::subtitles
