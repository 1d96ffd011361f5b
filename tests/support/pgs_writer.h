#pragma once
// A small PGS (.sup) writer for tests: ffmpeg can decode PGS but not encode
// it, so real picture subtitles are made here. The pieces are public so that
// decoder tests can also build damaged or unusual streams by hand.
//
// A stream is a run of segments: "PG", a 90 kHz presentation time, a
// decoding time, a type byte and a 16-bit payload size, all big-endian.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::test {

// 8-bit grey pixels, row after row; 0 is black (or, as a subtitle, clear).
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels{};
};

enum class PgsSegmentType : std::uint8_t {
    Palette = 0x14,
    Object = 0x15,
    Presentation = 0x16,
    Window = 0x17,
    End = 0x80,
};

struct PgsPaletteEntry {
    std::uint8_t index = 0;
    std::uint8_t y = 16;
    std::uint8_t cr = 128;
    std::uint8_t cb = 128;
    std::uint8_t alpha = 0;
};

// One object placed on the screen by a presentation segment.
struct PgsCompositionObject {
    std::uint16_t object_id = 0;
    std::uint8_t window_id = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    // Cropping rectangle (x, y, width, height), written with flag 0x40.
    std::optional<std::array<std::uint16_t, 4>> crop{};
};

// One whole segment; the time is in milliseconds (written as ms × 90).
std::string pgs_segment(PgsSegmentType type, std::int64_t pts_ms, std::string_view payload);

// Payloads of the single-segment types.
std::string pgs_presentation_payload(std::uint16_t video_width, std::uint16_t video_height,
                                     std::uint16_t composition_number, bool epoch_start,
                                     const std::vector<PgsCompositionObject>& objects);
std::string pgs_window_payload(std::uint8_t window_id, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                               std::uint16_t height);
std::string pgs_palette_payload(const std::vector<PgsPaletteEntry>& entries);

// The object segments of one bitmap: the run-length data split into as many
// fragments as the 16-bit payload size needs (first 0x80, last 0x40).
std::string pgs_object_segments(std::int64_t pts_ms, std::uint16_t object_id, std::uint16_t width,
                                std::uint16_t height, std::string_view rle_data);

// PGS run-length coding of palette indices, row after row, each row ended by
// 00 00: a lone non-zero index as itself, runs as 00 + length (+ index).
std::string pgs_rle(const std::vector<std::uint8_t>& indices, int width, int height);

// Sixteen grey levels: index 0 is fully transparent, 15 opaque white.
std::vector<PgsPaletteEntry> grey_palette();
// Grey pixels to indices of grey_palette().
std::vector<std::uint8_t> grey_to_indices(const GrayImage& image);

// Builds a whole .sup: every picture shown from its start (one display set
// with presentation, window, palette, object and end segments) and cleared
// at its end (an empty presentation, a window and an end segment).
class PgsWriter {
public:
    explicit PgsWriter(std::uint16_t video_width = 1920, std::uint16_t video_height = 1080);

    // Shows `image` from start_ms to end_ms; without a position it sits
    // centred near the bottom of the screen.
    void add_picture(std::int64_t start_ms, std::int64_t end_ms, const GrayImage& image,
                     std::optional<std::pair<std::uint16_t, std::uint16_t>> position = std::nullopt);

    const std::string& bytes() const { return m_bytes; }

private:
    std::uint16_t m_video_width{};
    std::uint16_t m_video_height{};
    std::uint16_t m_composition_number = 0;
    std::string m_bytes{};
};

}  // namespace qb::test
