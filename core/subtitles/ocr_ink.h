#pragma once
// Which colours of a subtitle picture are ink. A subtitle's letters are a
// fill colour (any colour: white, yellow, a dim magenta) inside an outline,
// over a transparent background, with blended colours between fill and
// outline and between outline and background where the edges are smoothed.
// The fill is told from the outline by the picture itself: of the picture's
// solid colours, the fill is the group of luminances whose pixels seldom
// touch the background, the outline the group that wraps it. A picture may
// hold more than one fill (white dialogue and a magenta sound description):
// any other colour that stands apart from the outline and covers areas of
// its own away from the background is a fill too. Every colour is then
// given a grey by how far it lies from the outline towards the nearest fill
// beyond it, weighed by its opacity, so smoothed edges stay smooth.

#include <array>
#include <cstdint>
#include <span>

namespace qb::subtitles {

// A colour fainter than this is never ink, whatever else it is.
inline constexpr std::uint8_t ocr_ink_min_opacity = 40;

// One palette colour as the page builder sees it.
struct InkColour {
    std::uint8_t luminance = 0;
    std::uint8_t alpha = 0;
};

// One picture in palette indices: width × height of them, row after row.
struct IndexPicture {
    std::span<const std::uint8_t> indices{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// How much of a picture each palette index covers: its pixels, how many of
// them touch a clear pixel (or the picture's edge) on a side, and how many
// lie inside an area of their own index (all four neighbours alike), as a
// letter's fill does and the thin rings of blended colours don't.
struct PaletteUse {
    std::array<std::uint64_t, 256> pixels{};
    std::array<std::uint64_t, 256> by_clear{};
    std::array<std::uint64_t, 256> inside{};
};

// Counts the pixels of a picture. A pixel is clear where its colour is
// fainter than half the most opaque colour the picture uses. A picture
// whose indices don't fill width × height counts as empty.
PaletteUse count_palette_use(const IndexPicture& picture, const std::array<InkColour, 256>& palette);

// The grey (0 ink … 255 white) of every palette index, decided from the
// colours and how the picture uses them. Indices the picture doesn't use,
// and every colour of a picture without a solid colour, are white.
std::array<std::uint8_t, 256> ink_greys(const std::array<InkColour, 256>& palette, const PaletteUse& use);

}  // namespace qb::subtitles
