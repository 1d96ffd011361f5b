/*
 * Turns VobSub data into pictures in three steps that a caller chains. The index text is parsed
 * line by line into times, file offsets and a palette; an entry's offset then leads into the
 * program stream, where packet payloads are joined into one unit; the unit's control commands give
 * colours, opacity, area and field offsets, and two run-length passes fill the shared pixel
 * buffer. The parsers return nothing for a malformed piece, so a bad index line costs only itself,
 * and no state is kept between calls.
 */
#include "core/subtitles/vobsub_decoder.h"

#include <algorithm>
#include <cstddef>

#include "core/subtitles/big_endian.h"
#include "core/support/checked_int.h"
#include "core/support/unicode_text.h"

namespace qb::subtitles {

namespace {

using support::trim_unicode;

// A hexadecimal number with an optional leading plus sign, as a whole.
std::optional<std::uint64_t> parse_hex(std::string_view text, std::uint64_t max) {
    // One plus sign at most is dropped here, so a second one fails as a non-digit below, and a
    // lone "+" fails as empty.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        // Tested before multiplying, so the value can't wrap even when max is UINT64_MAX. With max
        // 0xFF, "FF" passes because 15 <= (255 - 15) / 16, while "100" stops at its third digit
        // because 16 > 15. Leading zeros cost nothing, and max must be at least 15 or the
        // subtraction would wrap.
        if (value > (max - digit) / 16) return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// A signed decimal number with an optional sign and nothing else around it.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto scaled = support::checked_mul(value, 10);
        if (!scaled) return std::nullopt;
        // Negative numbers are built downwards from zero, because the smallest 64-bit value has no
        // positive counterpart to negate.
        const auto next = negative ? support::checked_sub(*scaled, c - '0') : support::checked_add(*scaled, c - '0');
        if (!next) return std::nullopt;
        value = *next;
    }
    return value;
}

std::optional<VobSubColour> parse_colour(std::string_view item) {
    item = trim_unicode(item);
    if (item.size() != 6) return std::nullopt;
    VobSubColour colour;
    std::uint8_t* channels[] = {&colour.red, &colour.green, &colour.blue};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto value = parse_hex(item.substr(2 * i, 2), 0xFF);
        if (!value) return std::nullopt;
        *channels[i] = static_cast<std::uint8_t>(*value);
    }
    return colour;
}

void read_palette(std::string_view rest, VobSubPalette& palette) {
    std::size_t item = 0;
    while (item < palette.size()) {
        const std::size_t comma = rest.find(',');
        // An unreadable colour keeps its slot's earlier value but still uses up the slot, so later
        // colours stay at their own numbers: "ffffff, zz, 0000ff" sets entries 0 and 2 only. Items
        // beyond the sixteenth are ignored.
        if (auto colour = parse_colour(rest.substr(0, comma))) palette[item] = *colour;
        ++item;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

std::optional<VobSubIndexEntry> read_timestamp(std::string_view rest) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;

    std::string_view time = trim_unicode(rest.substr(0, comma));
    std::int64_t parts[4];
    std::size_t count = 0;
    while (true) {
        const std::size_t colon = time.find(':');
        // Tested before the write below, so a fifth part can't run past the array.
        if (count == 4) return std::nullopt;
        const auto value = parse_decimal(time.substr(0, colon));
        if (!value) return std::nullopt;
        parts[count++] = *value;
        if (colon == std::string_view::npos) break;
        time.remove_prefix(colon + 1);
    }
    if (count != 4) return std::nullopt;
    // Hours, minutes, seconds and milliseconds are folded from the left: 00:01:02:500 gives (0 *
    // 60 + 1) * 60 + 2 = 62 seconds, then 62 * 1000 + 500 = 62500 ms. An overflow at any step
    // empties the total and rejects the line.
    auto total = support::checked_mul(parts[0], 60);
    if (total) total = support::checked_add(*total, parts[1]);
    if (total) total = support::checked_mul(*total, 60);
    if (total) total = support::checked_add(*total, parts[2]);
    if (total) total = support::checked_mul(*total, 1000);
    if (total) total = support::checked_add(*total, parts[3]);
    if (!total) return std::nullopt;

    std::string_view position = rest.substr(comma);
    while (!position.empty() && position.front() == ',') position.remove_prefix(1);
    position = trim_unicode(position);
    constexpr std::string_view key = "filepos:";
    if (!position.starts_with(key)) return std::nullopt;
    // The offset is hexadecimal, unlike the decimal time: "filepos: 000001000" is byte 4096.
    const auto filepos = parse_hex(trim_unicode(position.substr(key.size())), UINT64_MAX);
    if (!filepos) return std::nullopt;
    return VobSubIndexEntry{.timestamp_ms = *total, .filepos = *filepos};
}

}  // namespace

VobSubIndex parse_vobsub_idx(std::string_view text) {
    VobSubIndex index;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The text shrinks on each pass, also for a last line without a newline, so the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_unicode(line);

        if (line.starts_with("palette:")) {
            read_palette(line.substr(8), index.palette);
        } else if (line.starts_with("timestamp:")) {
            if (auto entry = read_timestamp(line.substr(10))) index.entries.push_back(*entry);
        } else if (line.starts_with("id:")) {
            std::string_view rest = line.substr(3);
            const std::string_view language = trim_unicode(rest.substr(0, rest.find(',')));
            if (!index.language && !language.empty()) index.language = std::string(language);
        }
    }
    return index;
}

std::optional<std::vector<std::uint8_t>> decode_vobsub_packet(std::span<const std::uint8_t> data,
                                                              std::uint64_t filepos) {
    // Compared as 64-bit values before narrowing to size_t. An offset equal to the size gets
    // through and fails at the first look, where no bytes are left.
    if (filepos > data.size()) return std::nullopt;
    std::size_t pos = static_cast<std::size_t>(filepos);
    std::vector<std::uint8_t> collected;
    while (true) {
        const std::size_t left = data.size() - pos;
        // Each packet must begin with the start code 00 00 01 followed by its type. Bytes are not
        // searched for the next start code, so one wrong length ends the whole attempt.
        if (left < 4 || data[pos] != 0 || data[pos + 1] != 0 || data[pos + 2] != 1) return std::nullopt;
        const std::uint8_t code = data[pos + 3];
        if (code == 0xBA) {
            // A pack header (0xBA) has no length field: it is 14 bytes plus 0 to 7 stuffing bytes,
            // counted in the low three bits of its last fixed byte.
            if (left < 14) return std::nullopt;
            // The stuffing bytes must lie inside the data too, or the next
            // look would start past its end.
            const std::size_t header = 14 + static_cast<std::size_t>(data[pos + 13] & 0x07);
            if (header > left) return std::nullopt;
            pos += header;
            continue;
        }
        if (left < 6) return std::nullopt;
        const std::size_t length = read_u16(data, pos + 4);
        if (code != 0xBD) {
            // Another packet (system header, padding, video…): skip it. A
            // packet cut short ends the stream at the next look.
            pos = std::min(data.size(), pos + 6 + length);
            continue;
        }
        // The length counts from byte 6, so at least 3 is needed for byte 8, read below, to belong
        // to this packet. Unlike the skipped packets, one cut short is rejected here, since its
        // payload would be incomplete.
        if (length < 3 || length > left - 6) return std::nullopt;
        const std::size_t packet_end = pos + 6 + length;
        // Header data length (byte 8), then one sub-stream id byte.
        const std::size_t payload_start = pos + 9 + data[pos + 8] + 1;
        // A header that fills or overruns the packet leaves no payload. With a header data length
        // of 5, the payload starts 15 bytes after the packet's start.
        if (payload_start < packet_end) {
            collected.insert(collected.end(), data.begin() + static_cast<std::ptrdiff_t>(payload_start),
                             data.begin() + static_cast<std::ptrdiff_t>(packet_end));
            // The unit's first two bytes hold its total size, and they may themselves be split
            // between packets, so the size is read from the joined bytes. For a size of 3000,
            // payloads of 2000 and 1500 bytes suffice, and the last 500 are cut off.
            if (collected.size() >= 2) {
                const std::size_t unit_size = read_u16(collected, 0);
                if (collected.size() >= unit_size) {
                    collected.resize(unit_size);
                    return collected;
                }
            }
        }
        pos = packet_end;
    }
}

std::optional<VobSubPicture> decode_vobsub_rle(std::span<const std::uint8_t> unit, const VobSubPalette& palette) {
    const std::size_t size = unit.size();
    if (size < 4) return std::nullopt;
    // Bytes 2 and 3 point to the control sequence, whose own first four bytes (a delay and the
    // offset of the next sequence) are skipped to reach the commands.
    std::size_t pos = static_cast<std::size_t>(read_u16(unit, 2)) + 4;
    if (pos > size) return std::nullopt;

    VobSubPicture picture;
    unsigned x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    std::optional<std::pair<std::size_t, std::size_t>> fields;
    // Each argument byte must lie inside the unit: `pos + n < size`.
    while (pos < size) {
        const std::uint8_t code = unit[pos];
        if (code <= 0x02) {
            pos += 1;
        } else if (code == 0x03 || code == 0x04) {
            if (pos + 2 >= size) break;
            // The nibbles are stored from colour number 3 down to 0, so they are picked up in
            // reverse: bytes 12 34 give 4, 3, 2, 1 for colours 0 to 3. Opacity is scaled by 17 to
            // map 0..15 exactly onto 0..255.
            const std::uint8_t nibbles[4] = {
                static_cast<std::uint8_t>(unit[pos + 2] & 0x0F), static_cast<std::uint8_t>(unit[pos + 2] >> 4),
                static_cast<std::uint8_t>(unit[pos + 1] & 0x0F), static_cast<std::uint8_t>(unit[pos + 1] >> 4)};
            for (std::size_t c = 0; c < 4; ++c) {
                if (code == 0x03) picture.colours[c] = palette[nibbles[c]];
                else picture.alpha[c] = static_cast<std::uint8_t>(nibbles[c] * 17);
            }
            pos += 3;
        } else if (code == 0x05) {
            if (pos + 6 >= size) break;
            const auto* a = &unit[pos + 1];
            // Four 12-bit coordinates are packed into six bytes, both ends inclusive: 00 02 CF
            // gives x1 = 0 and x2 = 719, hence a width of 720.
            x1 = (static_cast<unsigned>(a[0]) << 4) | (a[1] >> 4);
            x2 = (static_cast<unsigned>(a[1] & 0x0F) << 8) | a[2];
            y1 = (static_cast<unsigned>(a[3]) << 4) | (a[4] >> 4);
            y2 = (static_cast<unsigned>(a[4] & 0x0F) << 8) | a[5];
            pos += 7;
        } else if (code == 0x06) {
            if (pos + 4 >= size) break;
            fields = std::pair<std::size_t, std::size_t>{read_u16(unit, pos + 1), read_u16(unit, pos + 3)};
            pos += 5;
        } else {
            // The end command and unknown codes both stop the loop, since an unknown code's
            // argument length isn't known. Values read so far are kept.
            break;
        }
    }

    if (x2 < x1 || y2 < y1) return std::nullopt;
    const unsigned width = x2 - x1 + 1;
    const unsigned height = y2 - y1 + 1;
    // Checked before the pixels are allocated: 12-bit coordinates could otherwise ask for 4096 ×
    // 4096 pixels. Both sides are at most 4096, so the 16-bit narrowing below loses nothing.
    if (static_cast<std::uint64_t>(width) * height > vobsub_max_picture_pixels || !fields) return std::nullopt;

    picture.width = static_cast<std::uint16_t>(width);
    picture.height = static_cast<std::uint16_t>(height);
    picture.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    decode_vobsub_field(unit, fields->first, picture.width, picture.height, 0, picture.pixels);
    decode_vobsub_field(unit, fields->second, picture.width, picture.height, 1, picture.pixels);
    return picture;
}

void decode_vobsub_field(std::span<const std::uint8_t> unit, std::size_t offset, std::uint16_t width,
                         std::uint16_t height, int field, std::vector<std::uint8_t>& pixels) {
    if (pixels.size() < static_cast<std::size_t>(width) * height || (field != 0 && field != 1)) return;
    // Position in nibbles; high nibble of a byte first.
    std::size_t nibble = offset * 2;
    auto next = [&]() -> unsigned {
        const std::size_t byte = nibble / 2;
        const bool high = nibble % 2 == 0;
        ++nibble;
        if (byte >= unit.size()) return 0;
        return high ? unit[byte] >> 4 : unit[byte] & 0x0F;
    };

    for (std::size_t row = static_cast<std::size_t>(field); row < height; row += 2) {
        std::size_t x = 0;
        while (x < width) {
            unsigned code = next();
            // A code takes one to four nibbles, told apart by its leading zeros; its low two bits
            // are the colour and the rest is the run length. Nibble 7 is one pixel of colour 3; 1
            // 2 is 0x12, four of colour 2; 0 4 1 is 0x41, sixteen of colour 1; 0 1 0 2 is 0x102,
            // sixty-four of colour 2.
            if (code < 4) {
                if (code != 0) {
                    code = (code << 4) | next();
                } else {
                    // Nibbles are read one statement at a time: the order matters.
                    const unsigned second = next();
                    const unsigned third = next();
                    if (second >= 4) {
                        code = (second << 4) | third;
                    } else {
                        const unsigned fourth = next();
                        code = (second << 8) | (third << 4) | fourth;
                    }
                }
            }
            std::size_t length = code >> 2;
            // Length zero means "to the end of the row", and longer runs are clipped so they can't
            // spill into the other field's row. The result is at least 1, so the loop advances
            // even when the unit has run out and the rows fill with colour 0.
            if (length == 0 || length > width - x) length = width - x;
            std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(row * width + x), length,
                        static_cast<std::uint8_t>(code & 0x03));
            x += length;
        }
        // Each row's codes start on a whole byte, so a leftover low nibble is skipped.
        if (nibble % 2 != 0) ++nibble;
    }
}

}  // namespace qb::subtitles
