/*
 * Turns the bytes of a .sup stream into timed pictures in three passes, each taking the result of
 * the one before: bytes are cut into segments, segments are gathered into display sets, and each
 * set that shows something is paired with the time of its successor. Bitmaps stay run-length coded
 * all the way through; decode_pgs_rle expands one object when a caller asks for it. No state is
 * kept between calls. Bad input ends a loop or skips a segment, so a caller sees fewer or emptier
 * results and no error.
 */
#include "core/subtitles/pgs_decoder.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

#include "core/subtitles/big_endian.h"

namespace qb::subtitles {

namespace {

// Most significant byte first. The range isn't checked here: the caller must have four bytes from
// `at`, which split_pgs_segments ensures by asking for a full header first.
std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at) {
    return (static_cast<std::uint32_t>(data[at]) << 24) | (static_cast<std::uint32_t>(data[at + 1]) << 16) |
           (static_cast<std::uint32_t>(data[at + 2]) << 8) | static_cast<std::uint32_t>(data[at + 3]);
}

// This limits each side alone: 8192 × 8192 passes, and only decode_pgs_rle refuses it for its
// 67,108,864 pixels.
bool valid_side(std::uint16_t side) { return side >= 1 && side <= pgs_max_object_side; }

// The composition objects' ids: 8 bytes each, 16 when the cropped flag is set.
std::vector<std::uint16_t> composition_ids(std::span<const std::uint8_t> payload, std::uint8_t object_count) {
    std::vector<std::uint16_t> ids;
    std::size_t offset = 11;
    // Four bytes must be left because the flag byte is the fourth of an entry. A payload cut short
    // gives fewer ids than object_count. With a cropped first object, entries start at 11 and 27;
    // without the crop, at 11 and 19.
    while (ids.size() < object_count && offset + 4 <= payload.size()) {
        ids.push_back(read_u16(payload, offset));
        offset += (payload[offset + 3] & 0x40) != 0 ? 16 : 8;
    }
    return ids;
}

// An object being put together from its fragments.
struct Fragments {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint8_t> data{};
};

std::uint32_t saturating_add_u32(std::uint32_t a, std::uint64_t b) {
    // Added in 64 bits, where the product of two 16-bit sides plus a 32-bit total can't wrap.
    const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
    return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(sum);
}

}  // namespace

std::vector<PgsSegment> split_pgs_segments(std::span<const std::uint8_t> data) {
    std::vector<PgsSegment> segments;
    std::size_t offset = 0;
    // The offset never passes the end of the data, as each payload is checked before it is stepped
    // over, so this subtraction can't wrap below zero.
    while (data.size() - offset >= pgs_segment_header_size) {
        if (data[offset] != 'P' || data[offset + 1] != 'G') break;
        // 90 ticks make a millisecond: a stamp of 135,045 becomes 1500 ms. The decoding time in
        // bytes 6 to 9 is not read.
        const std::uint32_t pts = read_u32(data, offset + 2);
        const std::uint8_t type = data[offset + 10];
        const std::size_t size = read_u16(data, offset + 11);
        const std::size_t payload_start = offset + pgs_segment_header_size;
        // Compared with the bytes left after the header; a last segment that was cut off is
        // dropped whole.
        if (size > data.size() - payload_start) break;
        segments.push_back(PgsSegment{
            .pts_ms = pts / 90,
            .segment_type = static_cast<PgsSegmentType>(type),
            .payload = std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(payload_start),
                                                 data.begin() + static_cast<std::ptrdiff_t>(payload_start + size)),
        });
        offset = payload_start + size;
    }
    return segments;
}

std::vector<PgsDisplaySet> decode_pgs_display_sets(const std::vector<PgsSegment>& segments) {
    std::vector<PgsDisplaySet> sets;
    // True from a composition to its end segment, so that an end segment without a composition
    // adds no set.
    bool pending = false;
    std::vector<std::uint16_t> ids;
    std::uint64_t pts_ms = 0;
    std::uint8_t object_count = 0;
    std::map<std::uint8_t, PgsPaletteEntry> palette;
    std::map<std::uint16_t, PgsObject> objects;
    std::map<std::uint16_t, Fragments> fragments;

    for (const PgsSegment& segment : segments) {
        const std::span<const std::uint8_t> payload(segment.payload);
        switch (segment.segment_type) {
        case PgsSegmentType::Composition:
            // A payload too short to hold the count is taken as showing no objects, which later
            // ends the picture before it.
            object_count = payload.size() > 10 ? payload[10] : 0;
            pts_ms = segment.pts_ms;
            ids = composition_ids(payload, object_count);
            // Nothing carries over from the set before, and a fragment left unfinished there can't
            // be continued by this set's data.
            palette.clear();
            objects.clear();
            fragments.clear();
            pending = true;
            break;
        case PgsSegmentType::Palette:
            // The entries follow two leading bytes, and a remainder under five bytes is ignored:
            // payloads of 17 and 19 bytes both give three entries. Several palette segments in one
            // set add up, a later entry replacing an earlier one of the same index.
            for (std::size_t offset = 2; offset + 5 <= payload.size(); offset += 5) {
                palette[payload[offset]] = PgsPaletteEntry{
                    .y = payload[offset + 1],
                    .cr = payload[offset + 2],
                    .cb = payload[offset + 3],
                    .alpha = payload[offset + 4],
                };
            }
            break;
        case PgsSegmentType::Object: {
            if (payload.size() < 4) break;
            const std::uint16_t id = read_u16(payload, 0);
            const std::uint8_t flags = payload[3];
            // First fragment: its header runs to byte 10, with the sides in bytes 7 to 10. An
            // object that fits one segment has this flag and the last flag (0x40) together.
            if ((flags & 0x80) != 0) {
                if (payload.size() < 11) break;
                const std::uint16_t width = read_u16(payload, 7);
                const std::uint16_t height = read_u16(payload, 9);
                // A bad first fragment is ignored whole, its last flag too.
                if (!valid_side(width) || !valid_side(height)) break;
                // Assigning starts the object afresh, so data gathered earlier under the same id
                // is dropped.
                fragments[id] = Fragments{
                    .width = width,
                    .height = height,
                    .data = std::vector<std::uint8_t>(payload.begin() + 11, payload.end()),
                };
            } else if (auto found = fragments.find(id); found != fragments.end()) {
                // Later fragments have only the four-byte header. One whose first fragment was
                // missing or refused finds no entry and is ignored.
                found->second.data.insert(found->second.data.end(), payload.begin() + 4, payload.end());
            }
            // Only the last flag makes an object part of the set; one whose last fragment never
            // comes stays out.
            if ((flags & 0x40) != 0) {
                if (auto found = fragments.find(id); found != fragments.end()) {
                    objects[id] = PgsObject{
                        .id = id,
                        .width = found->second.width,
                        .height = found->second.height,
                        .rle_data = found->second.data,
                    };
                }
            }
            break;
        }
        case PgsSegmentType::End:
            if (pending) {
                sets.push_back(PgsDisplaySet{
                    .object_ids = ids,
                    .objects = objects,
                    .palette = palette,
                    .pts_ms = pts_ms,
                    .object_count = object_count,
                });
                pending = false;
            }
            break;
        default: break;
        }
    }
    return sets;
}

std::vector<PgsTimedPicture> pgs_timed_pictures(const std::vector<PgsDisplaySet>& display_sets) {
    std::vector<PgsTimedPicture> pictures;
    const PgsDisplaySet* held = nullptr;
    for (const PgsDisplaySet& set : display_sets) {
        // `held` points into display_sets. Sets at 1000 and 3000 ms that show objects, then an
        // empty one at 5000, give the pictures 1000 to 3000 and 3000 to 5000.
        if (held != nullptr) {
            std::uint32_t max_height = 0;
            std::uint32_t area = 0;
            for (const auto& [id, object] : held->objects) {
                max_height = std::max<std::uint32_t>(max_height, object.height);
                area = saturating_add_u32(area, static_cast<std::uint64_t>(object.width) * object.height);
            }
            pictures.push_back(PgsTimedPicture{
                .start_ms = static_cast<std::int64_t>(held->pts_ms),
                .end_ms = static_cast<std::int64_t>(set.pts_ms),
                .max_object_height = max_height,
                .object_area = area,
                .display_set = *held,
            });
        }
        held = set.object_count == 0 ? nullptr : &set;
    }
    return pictures;
}

std::vector<std::uint8_t> decode_pgs_rle(std::span<const std::uint8_t> rle_data, std::uint16_t width,
                                         std::uint16_t height) {
    const std::size_t total = static_cast<std::size_t>(width) * height;
    // Checked before the reserve, so that sides read from the data can't ask for more than
    // 4,000,000 bytes.
    if (total == 0 || total > pgs_max_object_pixels) return {};

    std::vector<std::uint8_t> out;
    out.reserve(total);
    // Appends a run cut to the room left; the line position moves by the
    // full length, so an over-long line spills into the next row.
    std::size_t x = 0;
    auto append = [&](std::size_t length, std::uint8_t colour) {
        out.insert(out.end(), std::min(length, total - out.size()), colour);
        x += length;
    };

    std::size_t at = 0;
    const std::size_t size = rle_data.size();
    while (out.size() < total && at < size) {
        const std::uint8_t code = rle_data[at++];
        if (code != 0) {
            append(1, code);
            continue;
        }
        if (at >= size) break;
        const std::uint8_t flags = rle_data[at++];
        // Two zero bytes end a line: with width 10 and 7 pixels written, 3 of index 0 follow. A
        // line already at or past the width gets no padding.
        if (flags == 0) {
            if (x < width) append(width - x, 0);
            x = 0;
            continue;
        }
        // Six bits of length, or fourteen when 0x40 adds a byte; 0x80 adds a colour byte, without
        // which the run is index 0. The bytes 00 C1 2C 05 give (1 << 8) | 0x2C = 300 pixels of
        // index 5.
        std::size_t length = flags & 0x3F;
        if ((flags & 0x40) != 0) {
            if (at >= size) break;
            length = (length << 8) | rle_data[at++];
        }
        std::uint8_t colour = 0;
        if ((flags & 0x80) != 0) {
            if (at >= size) break;
            colour = rle_data[at++];
        }
        append(length, colour);
    }
    // Reached also when the data ends inside a code, so the result has its full size either way.
    out.resize(total, 0);
    return out;
}

}  // namespace qb::subtitles
