#include "core/subtitles/ocr_page.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qb::subtitles {

namespace {

constexpr std::uint8_t ink = 0;
constexpr std::uint8_t white = 255;
constexpr std::uint32_t gap_rows = 4;

struct DecodedObject {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> grey{};
};

}  // namespace

std::optional<OcrPage> prepare_ocr_page(const PgsDisplaySet& display_set) {
    // Palette index → grey, once for all 256 indices.
    std::uint8_t grey_of[256];
    std::fill(std::begin(grey_of), std::end(grey_of), white);
    for (const auto& [index, entry] : display_set.palette) {
        if (entry.alpha >= ocr_ink_min_opacity && entry.y >= ocr_ink_min_luminance) grey_of[index] = ink;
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
        std::vector<std::uint8_t> pixels = decode_pgs_rle(object.rle_data, object.width, object.height);
        if (pixels.empty()) continue;
        for (std::uint8_t& pixel : pixels) pixel = grey_of[pixel];

        canvas_width = std::max<std::uint64_t>(canvas_width, object.width);
        canvas_height += object.height + (objects.empty() ? 0 : gap_rows);
        // Refuse before the canvas is allocated (or the list grows further).
        if (canvas_width * canvas_height * ocr_page_scale * ocr_page_scale > ocr_max_page_pixels) return std::nullopt;
        objects.push_back(DecodedObject{.width = object.width, .height = object.height, .grey = std::move(pixels)});
    }
    if (objects.empty() || canvas_width == 0 || canvas_height == 0) return std::nullopt;

    const auto width = static_cast<std::size_t>(canvas_width);
    std::vector<std::uint8_t> canvas(width * static_cast<std::size_t>(canvas_height), white);
    std::size_t top = 0;
    for (const DecodedObject& object : objects) {
        for (std::size_t row = 0; row < object.height; ++row) {
            std::copy_n(object.grey.begin() + static_cast<std::ptrdiff_t>(row * object.width), object.width,
                        canvas.begin() + static_cast<std::ptrdiff_t>((top + row) * width));
        }
        top += object.height + gap_rows;
    }
    return upscale_ocr_page(static_cast<std::uint32_t>(canvas_width), static_cast<std::uint32_t>(canvas_height),
                            canvas);
}

std::optional<OcrPage> prepare_vobsub_ocr_page(const VobSubPicture& picture) {
    if (picture.width == 0 || picture.height == 0) return std::nullopt;
    const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
    if (picture.pixels.size() < count) return std::nullopt;

    std::uint8_t grey_of[4];
    for (std::size_t c = 0; c < 4; ++c) {
        const VobSubColour& colour = picture.colours[c];
        // Single precision, red and green first, then blue; then held to
        // 0…255 and cut towards zero.
        float luminance = 0.299f * static_cast<float>(colour.red) + 0.587f * static_cast<float>(colour.green);
        luminance = luminance + 0.114f * static_cast<float>(colour.blue);
        const auto whole = static_cast<std::uint8_t>(std::clamp(luminance, 0.0f, 255.0f));
        grey_of[c] = whole < ocr_ink_min_luminance || picture.alpha[c] < ocr_ink_min_opacity ? white : ink;
    }

    OcrPage page{.width = picture.width, .height = picture.height, .pixels = std::vector<std::uint8_t>(count)};
    for (std::size_t i = 0; i < count; ++i) page.pixels[i] = grey_of[picture.pixels[i] & 0x03];
    return page;
}

std::optional<OcrPage> upscale_ocr_page(std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> pixels) {
    const std::uint64_t out_width = static_cast<std::uint64_t>(width) * ocr_page_scale;
    const std::uint64_t out_height = static_cast<std::uint64_t>(height) * ocr_page_scale;
    if (pixels.size() != static_cast<std::uint64_t>(width) * height) return std::nullopt;
    if (out_width * out_height > ocr_max_page_pixels) return std::nullopt;

    OcrPage page{.width = static_cast<std::uint32_t>(out_width),
                 .height = static_cast<std::uint32_t>(out_height),
                 .pixels = std::vector<std::uint8_t>(static_cast<std::size_t>(out_width * out_height))};
    const auto out_w = static_cast<std::size_t>(out_width);
    for (std::size_t y = 0; y < height; ++y) {
        // Stretch one input row, then copy it into the two rows below.
        std::uint8_t* first = page.pixels.data() + (y * ocr_page_scale) * out_w;
        const std::uint8_t* in = pixels.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) std::fill_n(first + x * ocr_page_scale, ocr_page_scale, in[x]);
        for (std::uint32_t copy = 1; copy < ocr_page_scale; ++copy) std::copy_n(first, out_w, first + copy * out_w);
    }
    return page;
}

}  // namespace qb::subtitles
