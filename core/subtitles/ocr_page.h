#pragma once
// Subtitle pictures made into pages Tesseract reads well: dark text on a
// white page at the picture's own size. The letters' fill, whatever its
// colour, becomes ink; outline, shadow and transparency become white;
// smoothed edges keep their grey steps (see ocr_ink.h).
//
// Pages are not enlarged: Tesseract reads subtitle pictures at their own
// size as well as the same text drawn plainly, and an enlarged copy (by
// repeating pixels or by blending them) reads worse; on 1080p French lines,
// about four times as many character errors.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/subtitles/ocr_ink.h"
#include "core/subtitles/pgs_decoder.h"
#include "core/subtitles/vobsub_decoder.h"

namespace qb::subtitles {

// A grey page: width × height bytes, row after row; 0 is ink, 255 white,
// the levels between them the smoothed edges of letters.
struct OcrPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels{};

    bool operator==(const OcrPage&) const = default;
};

// No page may hold more pixels than this: a display set of many large
// objects would otherwise ask for gigabytes (and overflow 32-bit sizes).
// Ordinary subtitle pictures stay far below it.
inline constexpr std::uint64_t ocr_max_page_pixels = 150'000'000;

// The display set's objects, sorted by id and stacked against the left edge
// 4 rows apart, as one page. None when no object can be drawn or the page
// would exceed ocr_max_page_pixels.
std::optional<OcrPage> prepare_ocr_page(const PgsDisplaySet& display_set);

// The picture as a page of its own size. None for a picture of width or
// height 0 or whose pixels don't fill it.
std::optional<OcrPage> prepare_vobsub_ocr_page(const VobSubPicture& picture);

}  // namespace qb::subtitles
