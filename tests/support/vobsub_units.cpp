/*
 * Builds VobSub test data as byte strings, from the inside out. Nibbles packed by vobsub_nibbles
 * can serve as the field data of a layout, vobsub_unit puts headers and a control sequence around
 * both fields, and vobsub_packets cuts a finished unit into pieces, each wrapped by
 * vobsub_pack_header and vobsub_pes. Multi-byte numbers are written high byte first.
 */
#include "tests/support/vobsub_units.h"

#include <algorithm>

namespace qb::test {
namespace {

// Keeps the low 16 bits only, so sizes and offsets must stay below 65536.
void put_u16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

}  // namespace

std::string vobsub_nibbles(const std::vector<std::uint8_t>& nibbles) {
    std::string out;
    for (std::size_t i = 0; i < nibbles.size(); i += 2) {
        const unsigned high = nibbles[i] & 0x0F;
        // With nibbles 1, 2, 3 the bytes are 0x12 and 0x30.
        const unsigned low = i + 1 < nibbles.size() ? nibbles[i + 1] & 0x0F : 0;
        out.push_back(static_cast<char>((high << 4) | low));
    }
    return out;
}

std::string vobsub_unit(const VobSubUnitLayout& layout) {
    // The fields start after two 16-bit words, the unit size and the control offset. Fields of 3
    // and 2 bytes put the bottom field at 7 and the control sequence at 9.
    const unsigned top_offset = 4;
    const unsigned bottom_offset = top_offset + static_cast<unsigned>(layout.top_field.size());
    const unsigned control_offset = bottom_offset + static_cast<unsigned>(layout.bottom_field.size());

    // Built apart from the unit because its length goes into the size word at the front.
    std::string control;
    put_u16(control, 0);               // delay
    put_u16(control, control_offset);  // next sequence: this one
    control.push_back(0x01);
    control.push_back(0x03);
    control.push_back(static_cast<char>(layout.colours[0]));
    control.push_back(static_cast<char>(layout.colours[1]));
    control.push_back(0x04);
    control.push_back(static_cast<char>(layout.alpha[0]));
    control.push_back(static_cast<char>(layout.alpha[1]));
    control.push_back(0x05);
    // Two 12-bit coordinates share three bytes: x1 = 0x123 and x2 = 0x456 give 12 34 56. Values
    // above 0xFFF do not fit.
    control.push_back(static_cast<char>(layout.x1 >> 4));
    control.push_back(static_cast<char>(((layout.x1 & 0x0F) << 4) | (layout.x2 >> 8)));
    control.push_back(static_cast<char>(layout.x2 & 0xFF));
    control.push_back(static_cast<char>(layout.y1 >> 4));
    control.push_back(static_cast<char>(((layout.y1 & 0x0F) << 4) | (layout.y2 >> 8)));
    control.push_back(static_cast<char>(layout.y2 & 0xFF));
    if (layout.with_field_offsets) {
        control.push_back(0x06);
        put_u16(control, top_offset);
        put_u16(control, bottom_offset);
    }
    control.push_back(static_cast<char>(0xFF));

    std::string unit;
    // The size counts the two leading words as well: control offset 9 plus a full 24-byte sequence
    // gives 33.
    put_u16(unit, control_offset + static_cast<unsigned>(control.size()));
    put_u16(unit, control_offset);
    unit += layout.top_field;
    unit += layout.bottom_field;
    unit += control;
    return unit;
}

std::string vobsub_pack_header(std::uint8_t stuffing) {
    std::string out("\x00\x00\x01\xBA", 4);
    out.append(9, '\x44');
    // The low three bits tell how many 0xFF bytes follow: stuffing 3 gives 0xFB and a header of 14
    // + 3 = 17 bytes.
    out.push_back(static_cast<char>(0xF8 | (stuffing & 0x07)));
    out.append(stuffing & 0x07, '\xFF');
    return out;
}

std::string vobsub_pes(std::string_view payload, std::uint8_t header_data_length) {
    std::string out("\x00\x00\x01\xBD", 4);
    // The length counts what follows it: three header bytes, the header data, the sub-stream id
    // and the payload. For 2000 payload bytes and 5 of header data that is 2009, written 07 D9.
    put_u16(out, 3u + header_data_length + 1u + static_cast<unsigned>(payload.size()));
    out.push_back(static_cast<char>(0x81));
    out.push_back(static_cast<char>(0x80));
    out.push_back(static_cast<char>(header_data_length));
    out.append(header_data_length, '\x21');
    out.push_back(0x20);  // sub-stream id
    out.append(payload);
    return out;
}

std::string vobsub_packets(std::string_view unit, std::size_t chunk) {
    std::string out;
    // chunk must be above zero or the loop never advances. A 4500-byte unit gives payloads of
    // 2000, 2000 and 500; only the first packet carries header data.
    for (std::size_t at = 0; at < unit.size(); at += chunk) {
        out += vobsub_pack_header();
        out += vobsub_pes(unit.substr(at, std::min(chunk, unit.size() - at)), at == 0 ? 5 : 0);
    }
    return out;
}

}  // namespace qb::test
