#include "core/subtitles/ocr_tiff.h"

#include <cstdint>
#include <limits>

#include "core/support/file_bytes.h"

namespace qb::subtitles {

namespace {

constexpr std::uint16_t entry_count = 9;
constexpr std::size_t header_size = 8;
constexpr std::size_t directory_size = 2 + entry_count * 12 + 4;

enum FieldType : std::uint16_t { short_field = 3, long_field = 4 };

void put_u16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void set_u32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_entry(std::string& out, std::uint16_t tag, FieldType type, std::uint32_t value) {
    put_u16(out, tag);
    put_u16(out, type);
    put_u32(out, 1);
    if (type == short_field) {
        put_u16(out, static_cast<std::uint16_t>(value));
        put_u16(out, 0);
    } else {
        put_u32(out, value);
    }
}

}  // namespace

std::expected<std::string, std::string> ocr_tiff_bytes(const std::vector<OcrPage>& pages) {
    // Every offset in the file is 32-bit: refuse what can't be addressed.
    std::uint64_t total = header_size;
    for (const OcrPage& page : pages) {
        // The directory states width × height bytes: a page whose pixels
        // don't fill it exactly would send the reader past its strip.
        if (static_cast<std::uint64_t>(page.width) * page.height != page.pixels.size()) {
            return std::unexpected("an OCR page's pixels don't match its size");
        }
        total += page.pixels.size() + (page.pixels.size() % 2) + directory_size;
    }
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected("the OCR pages are too large for one page file");
    }

    std::string out;
    out.reserve(static_cast<std::size_t>(total));
    out += "II";
    put_u16(out, 42);
    put_u32(out, 0);

    std::vector<std::uint32_t> data_offsets;
    for (const OcrPage& page : pages) {
        data_offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out.append(reinterpret_cast<const char*>(page.pixels.data()), page.pixels.size());
        if (out.size() % 2 != 0) out.push_back('\0');
    }

    std::size_t previous_next_field = 4;  // the header's first-directory offset
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const OcrPage& page = pages[i];
        set_u32(out, previous_next_field, static_cast<std::uint32_t>(out.size()));
        put_u16(out, entry_count);
        put_entry(out, 256, long_field, page.width);                // ImageWidth
        put_entry(out, 257, long_field, page.height);               // ImageLength
        put_entry(out, 258, short_field, 8);                        // BitsPerSample
        put_entry(out, 259, short_field, 1);                        // Compression: none
        put_entry(out, 262, short_field, 1);                        // Photometric: black is zero
        put_entry(out, 273, long_field, data_offsets[i]);           // StripOffsets
        put_entry(out, 277, short_field, 1);                        // SamplesPerPixel
        put_entry(out, 278, long_field, page.height);               // RowsPerStrip: one strip
        put_entry(out, 279, long_field, page.width * page.height);  // StripByteCounts (32-bit)
        previous_next_field = out.size();
        put_u32(out, 0);
    }
    return out;
}

std::expected<void, std::string> write_ocr_tiff(const std::filesystem::path& path, const std::vector<OcrPage>& pages) {
    auto bytes = ocr_tiff_bytes(pages);
    if (!bytes) return std::unexpected(bytes.error());
    return support::write_file_bytes(path, *bytes);
}

}  // namespace qb::subtitles
