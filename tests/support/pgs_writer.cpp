/*
 * Turns grey images into the bytes of a PGS subtitle stream. PgsWriter::add_picture drives the
 * rest: grey levels become palette indices, pgs_rle codes them row by row, pgs_object_segments
 * cuts the result into fragments, and pgs_segment puts a header before each payload. The free
 * functions keep no state and return new strings; only the writer accumulates bytes and counts
 * compositions. Its output follows the order of the calls, with no sorting by time.
 */
#include "tests/support/pgs_writer.h"

#include <algorithm>
#include <stdexcept>

namespace qb::test {
namespace {

// Keeps the low eight bits, so the wider writers below can pass a shifted value without masking it
// first.
void put_u8(std::string& out, unsigned value) { out.push_back(static_cast<char>(value & 0xFF)); }

void put_u16(std::string& out, unsigned value) {
    put_u8(out, value >> 8);
    put_u8(out, value);
}

void put_u24(std::string& out, unsigned value) {
    put_u8(out, value >> 16);
    put_u16(out, value);
}

// The cut to 16 bits happens in the callee: put_u16 of the full value writes just its low half.
void put_u32(std::string& out, std::uint32_t value) {
    put_u16(out, value >> 16);
    put_u16(out, value);
}

// Codes one run of equal pixels. Five pixels of index 3 give 00 85 03; 300 pixels (0x12C) of index
// 7 give 00 C1 2C 07; 100 clear pixels give 00 40 64. Bit 0x80 says that an index follows, bit
// 0x40 that the length takes 14 bits instead of 6. A length of zero writes nothing.
void put_run(std::string& out, std::size_t length, std::uint8_t index) {
    // A run is at most 16383 pixels long; longer ones are split.
    while (length > 0) {
        std::size_t run = std::min<std::size_t>(length, 16383);
        length -= run;
        // One or two coloured pixels are shorter as bare bytes than in the three-byte form. Index
        // 0 can't be written bare, because 00 is the escape byte.
        if (index != 0 && run <= 2) {
            for (std::size_t i = 0; i < run; ++i) put_u8(out, index);
            continue;
        }
        // The byte after this 00 is never zero, since run is at least 1 and long runs set 0x40.
        // That keeps 00 00 free to mean the end of a row.
        put_u8(out, 0);
        const unsigned flags = (index != 0 ? 0x80 : 0) | (run > 63 ? 0x40 : 0);
        if (run > 63) {
            put_u8(out, flags | static_cast<unsigned>(run >> 8));
            put_u8(out, static_cast<unsigned>(run));
        } else {
            put_u8(out, flags | static_cast<unsigned>(run));
        }
        if (index != 0) put_u8(out, index);
    }
}

}  // namespace

std::string pgs_segment(PgsSegmentType type, std::int64_t pts_ms, std::string_view payload) {
    // The size field has 16 bits, so a longer payload could not be described; pgs_object_segments
    // splits its data to stay within this.
    if (payload.size() > 0xFFFF) throw std::invalid_argument("PGS segment payload above 65535 bytes");
    std::string out = "PG";
    // One second is 90000 ticks, written 00 01 5F 90. Only the low 32 bits of the product are
    // kept. The decoding time after it is written as zero.
    put_u32(out, static_cast<std::uint32_t>(pts_ms * 90));
    put_u32(out, 0);
    put_u8(out, static_cast<unsigned>(type));
    put_u16(out, static_cast<unsigned>(payload.size()));
    out.append(payload);
    return out;
}

// Writes 11 fixed bytes, then 8 per object and 8 more for an object with a crop. The object count
// is a single byte, so it can describe at most 255 objects.
std::string pgs_presentation_payload(std::uint16_t video_width, std::uint16_t video_height,
                                     std::uint16_t composition_number, bool epoch_start,
                                     const std::vector<PgsCompositionObject>& objects) {
    std::string out;
    put_u16(out, video_width);
    put_u16(out, video_height);
    put_u8(out, 0x10);  // 23.976 frames per second
    put_u16(out, composition_number);
    put_u8(out, epoch_start ? 0x80 : 0x00);
    put_u8(out, 0);  // no palette-only update
    put_u8(out, 0);  // palette id
    put_u8(out, static_cast<unsigned>(objects.size()));
    for (const PgsCompositionObject& object : objects) {
        put_u16(out, object.object_id);
        put_u8(out, object.window_id);
        put_u8(out, object.crop ? 0x40 : 0x00);
        put_u16(out, object.x);
        put_u16(out, object.y);
        if (object.crop) {
            for (std::uint16_t value : *object.crop) put_u16(out, value);
        }
    }
    return out;
}

std::string pgs_window_payload(std::uint8_t window_id, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                               std::uint16_t height) {
    std::string out;
    // The number of windows; this payload describes one.
    put_u8(out, 1);
    put_u8(out, window_id);
    put_u16(out, x);
    put_u16(out, y);
    put_u16(out, width);
    put_u16(out, height);
    return out;
}

std::string pgs_palette_payload(const std::vector<PgsPaletteEntry>& entries) {
    std::string out;
    put_u8(out, 0);  // palette id
    put_u8(out, 0);  // version
    for (const PgsPaletteEntry& entry : entries) {
        put_u8(out, entry.index);
        put_u8(out, entry.y);
        // Cr goes before Cb in the stream.
        put_u8(out, entry.cr);
        put_u8(out, entry.cb);
        put_u8(out, entry.alpha);
    }
    return out;
}

// Splits 100000 bytes of run-length data into 65524 bytes flagged 0x80 and 34476 flagged 0x40.
// Data that fits in one segment carries both flags, 0xC0. The loop tests at its end, so empty data
// still yields one segment holding the bitmap size.
std::string pgs_object_segments(std::int64_t pts_ms, std::uint16_t object_id, std::uint16_t width,
                                std::uint16_t height, std::string_view rle_data) {
    // The first fragment carries 11 bytes of header, the others 4.
    constexpr std::size_t first_room = 0xFFFF - 11;
    constexpr std::size_t later_room = 0xFFFF - 4;
    std::string out;
    std::size_t offset = 0;
    bool first = true;
    do {
        const std::size_t room = first ? first_room : later_room;
        const std::size_t take = std::min(room, rle_data.size() - offset);
        const bool last = offset + take == rle_data.size();
        std::string payload;
        put_u16(payload, object_id);
        put_u8(payload, 0);  // version
        put_u8(payload, (first ? 0x80 : 0) | (last ? 0x40 : 0));
        if (first) {
            // The length covers the whole bitmap and not just this fragment; the extra 4 are the
            // width and height fields that follow.
            put_u24(payload, static_cast<unsigned>(rle_data.size() + 4));
            put_u16(payload, width);
            put_u16(payload, height);
        }
        payload.append(rle_data.substr(offset, take));
        out += pgs_segment(PgsSegmentType::Object, pts_ms, payload);
        offset += take;
        first = false;
    } while (offset < rle_data.size());
    return out;
}

// Codes each row on its own, so a run never crosses into the next row. A row of 0 0 0 5 5 becomes
// 00 03 05 05 00 00. With a width of zero, each row is just its end mark.
std::string pgs_rle(const std::vector<std::uint8_t>& indices, int width, int height) {
    // Signs are checked first and the casts come before the product, so a negative size can't turn
    // into a huge one and the product is not computed in int.
    if (width < 0 || height < 0 || indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        throw std::invalid_argument("PGS bitmap size does not match its pixels");
    }
    std::string out;
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* line = indices.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        int x = 0;
        while (x < width) {
            int end = x + 1;
            while (end < width && line[end] == line[x]) ++end;
            put_run(out, static_cast<std::size_t>(end - x), line[x]);
            x = end;
        }
        put_u8(out, 0);
        put_u8(out, 0);
    }
    return out;
}

std::vector<PgsPaletteEntry> grey_palette() {
    std::vector<PgsPaletteEntry> palette;
    // Luma runs from 16 to 235, multiplying before the integer division to keep precision: level 7
    // gives 16 + 1533 / 15 = 118. Alpha is i × 17, so level 15 reaches exactly 255. Cr and Cb of
    // 128 mean no colour.
    for (unsigned i = 0; i < 16; ++i) {
        palette.push_back(PgsPaletteEntry{
            .index = static_cast<std::uint8_t>(i),
            .y = static_cast<std::uint8_t>(16 + i * (235 - 16) / 15),
            .cr = 128,
            .cb = 128,
            .alpha = static_cast<std::uint8_t>(i * 17),
        });
    }
    return palette;
}

// Drops the low four bits: 200 becomes index 12, and greys 0 to 15 all become index 0, which is
// fully transparent.
std::vector<std::uint8_t> grey_to_indices(const GrayImage& image) {
    std::vector<std::uint8_t> indices(image.pixels.size());
    std::transform(image.pixels.begin(), image.pixels.end(), indices.begin(),
                   [](std::uint8_t grey) { return static_cast<std::uint8_t>(grey >> 4); });
    return indices;
}

PgsWriter::PgsWriter(std::uint16_t video_width, std::uint16_t video_height)
    : m_video_width(video_width), m_video_height(video_height) {}

// Needs width × height pixels in the image, or pgs_rle throws. By default a 400 × 100 picture on a
// 1920 × 1080 screen lands at x 760 and y 890, a twelfth of the height (90) above the bottom edge.
// A picture larger than the screen is clamped to 0 there; a given position is used as it is.
void PgsWriter::add_picture(std::int64_t start_ms, std::int64_t end_ms, const GrayImage& image,
                            std::optional<std::pair<std::uint16_t, std::uint16_t>> position) {
    const auto width = static_cast<std::uint16_t>(image.width);
    const auto height = static_cast<std::uint16_t>(image.height);
    const auto x = position ? position->first : static_cast<std::uint16_t>(std::max(0, (m_video_width - width) / 2));
    const auto y = position ? position->second
                            : static_cast<std::uint16_t>(std::max(0, m_video_height - height - m_video_height / 12));
    const PgsCompositionObject object{.object_id = 0, .window_id = 0, .x = x, .y = y, .crop = std::nullopt};

    // Starts a new epoch, so the display set brings its own palette and object and needs nothing
    // from earlier pictures. Each picture takes two composition numbers: 0 and 1 for the first, 2
    // and 3 for the next.
    m_bytes += pgs_segment(PgsSegmentType::Presentation, start_ms,
                           pgs_presentation_payload(m_video_width, m_video_height, m_composition_number++, true, {object}));
    m_bytes += pgs_segment(PgsSegmentType::Window, start_ms, pgs_window_payload(0, x, y, width, height));
    m_bytes += pgs_segment(PgsSegmentType::Palette, start_ms, pgs_palette_payload(grey_palette()));
    m_bytes += pgs_object_segments(start_ms, 0, width, height, pgs_rle(grey_to_indices(image), image.width, image.height));
    m_bytes += pgs_segment(PgsSegmentType::End, start_ms, {});

    // The same window with no object in it is what clears the picture; no palette or bitmap is
    // needed for that.
    m_bytes += pgs_segment(PgsSegmentType::Presentation, end_ms,
                           pgs_presentation_payload(m_video_width, m_video_height, m_composition_number++, false, {}));
    m_bytes += pgs_segment(PgsSegmentType::Window, end_ms, pgs_window_payload(0, x, y, width, height));
    m_bytes += pgs_segment(PgsSegmentType::End, end_ms, {});
}

}  // namespace qb::test
