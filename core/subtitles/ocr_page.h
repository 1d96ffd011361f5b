#pragma once
// Subtitle pictures made into pages Tesseract reads well: dark text on a
// white page, enlarged three times. Light, visible pixels become black ink;
// everything else (outline, shadow, transparency) becomes white.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/subtitles/pgs_decoder.h"
#include "core/subtitles/vobsub_decoder.h"

namespace qb::subtitles {

// A grey page: width × height bytes, row after row; 0 is ink, 255 white.
struct OcrPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels{};

    bool operator==(const OcrPage&) const = default;
};

// A pixel is ink when its luminance and its opacity reach these (inclusive).
inline constexpr std::uint8_t ocr_ink_min_luminance = 121;
inline constexpr std::uint8_t ocr_ink_min_opacity = 40;
// How much a page is enlarged in each direction.
inline constexpr std::uint32_t ocr_page_scale = 3;
// No page, before or after enlarging, may hold more pixels than this: a
// display set of many large objects would otherwise ask for gigabytes (and
// overflow 32-bit sizes). Ordinary subtitle pictures stay far below it.
inline constexpr std::uint64_t ocr_max_page_pixels = 150'000'000;

// The display set's objects, sorted by id and stacked against the left edge
// 4 rows apart, as an enlarged page. None when no object can be drawn or
// the page would exceed ocr_max_page_pixels.
std::optional<OcrPage> prepare_ocr_page(const PgsDisplaySet& display_set);

// The picture as a page of its own size (not enlarged yet: pass it on to
// upscale_ocr_page). None for a picture of width or height 0.
std::optional<OcrPage> prepare_vobsub_ocr_page(const VobSubPicture& picture);

// Every pixel as a 3 × 3 block. None when the pixels don't fill width ×
// height or the enlarged page would exceed ocr_max_page_pixels.
std::optional<OcrPage> upscale_ocr_page(std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> pixels);

}  // namespace qb::subtitles
