/*
 * Lays out grey pages as a TIFF, either straight to a file or in memory. Both ways place pages
 * with place_page and build the directories with directory_bytes, so offsets and limits agree. The
 * writer can't know where the directories will start until the last page is in, so create writes a
 * zero offset, add appends pixels and remembers their places, and finish appends the directories
 * and then fills in the offset. The in-memory way places every page first and writes the right
 * header at once.
 */
#include "core/subtitles/ocr_tiff.h"

#include <unistd.h>

#include <limits>
#include <string_view>

#include "core/platform/os_error.h"
#include "core/support/file_bytes.h"

namespace qb::subtitles {

namespace {

// Must equal the number of put_entry calls in directory_bytes, since directory_size (2 + 108 + 4 =
// 114 bytes) and the links between directories are reckoned from it.
constexpr std::uint16_t entry_count = 9;
constexpr std::size_t header_size = 8;
constexpr std::size_t directory_size = 2 + entry_count * 12 + 4;
// The directory offset follows the two order letters and the 16-bit 42.
constexpr std::size_t first_directory_field = 4;

enum class FieldType : std::uint16_t { Short = 3, Long = 4 };

// Shifting puts the low byte first whatever the machine's own byte order, as the "II" mark
// promises.
void put_u16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Writes one 12-byte entry holding a single value. A Short fills the first two bytes of the
// four-byte value slot and zeros fill the rest; it keeps only the low 16 bits of the value.
void put_entry(std::string& out, std::uint16_t tag, FieldType type, std::uint32_t value) {
    put_u16(out, tag);
    put_u16(out, static_cast<std::uint16_t>(type));
    put_u32(out, 1);
    if (type == FieldType::Short) {
        put_u16(out, static_cast<std::uint16_t>(value));
        put_u16(out, 0);
    } else {
        put_u32(out, value);
    }
}

// The header, naming where the first directory will lie.
std::string header_bytes(std::uint32_t first_directory) {
    std::string out = "II";
    put_u16(out, 42);
    put_u32(out, first_directory);
    return out;
}

// A page's pixels as bytes to write.
std::string_view page_bytes(const OcrPage& page) {
    return {reinterpret_cast<const char*>(page.pixels.data()), page.pixels.size()};
}

// The chained directories of every page, the first at file offset `at`.
std::string directory_bytes(const std::vector<OcrTiffWriter::PagePlace>& pages, std::uint64_t at) {
    std::string out;
    out.reserve(pages.size() * directory_size);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const OcrTiffWriter::PagePlace& page = pages[i];
        put_u16(out, entry_count);
        // TIFF wants the entries of a directory in ascending tag order.
        put_entry(out, 256, FieldType::Long, page.width);                // ImageWidth
        put_entry(out, 257, FieldType::Long, page.height);               // ImageLength
        put_entry(out, 258, FieldType::Short, 8);                        // BitsPerSample
        put_entry(out, 259, FieldType::Short, 1);                        // Compression: none
        put_entry(out, 262, FieldType::Short, 1);                        // Photometric: black is zero
        put_entry(out, 273, FieldType::Long, page.data_offset);          // StripOffsets
        put_entry(out, 277, FieldType::Short, 1);                        // SamplesPerPixel
        put_entry(out, 278, FieldType::Long, page.height);               // RowsPerStrip: one strip
        // The product can't wrap: place_page has matched it to the pixel count and held the whole
        // file to 32 bits.
        put_entry(out, 279, FieldType::Long, page.width * page.height);  // StripByteCounts (32-bit)
        const bool last = i + 1 == pages.size();
        // The next directory starts right after this link, whose own four bytes aren't in out yet.
        // With at = 1000, the first link is 1000 + 110 + 4 = 1114; zero ends the chain.
        put_u32(out, last ? 0 : static_cast<std::uint32_t>(at + out.size() + 4));
    }
    return out;
}

// Checks that the page can follow `written` bytes of data in a file that
// will hold `pages_after` directories, and gives its place.
std::expected<OcrTiffWriter::PagePlace, std::string> place_page(const OcrPage& page, std::uint64_t written,
                                                                std::size_t pages_after) {
    // The directory states width × height bytes: a page whose pixels don't
    // fill it exactly would send the reader past its strip.
    if (static_cast<std::uint64_t>(page.width) * page.height != page.pixels.size()) {
        return std::unexpected("an OCR page's pixels don't match its size");
    }
    // Every offset in the file is 32-bit: refuse what can't be addressed.
    const std::uint64_t total = written + page.pixels.size() + (page.pixels.size() % 2) + pages_after * directory_size;
    // The total takes in the padding and the directories of all pages so far, this one included,
    // so the narrowing casts of offsets here and in the directories lose nothing.
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected("the OCR pages are too large for one page file");
    }
    return OcrTiffWriter::PagePlace{
        .width = page.width, .height = page.height, .data_offset = static_cast<std::uint32_t>(written)};
}

}  // namespace

std::expected<OcrTiffWriter, std::string> OcrTiffWriter::create(const std::filesystem::path& path) {
    auto fd = support::create_file_for_writing(path);
    if (!fd) return std::unexpected(fd.error());
    OcrTiffWriter writer(std::move(*fd));
    // The zero offset only holds the place; finish overwrites it.
    if (auto written = support::write_all(writer.m_fd.get(), header_bytes(0)); !written) {
        return std::unexpected(written.error());
    }
    // Counted from the start of the file, so it is also the offset of the next page's pixels.
    writer.m_written = header_size;
    return writer;
}

// The place is kept only once pixels and padding are written. A write that fails midway may leave
// bytes m_written doesn't count, and the offsets of later pages would then be wrong.
std::expected<void, std::string> OcrTiffWriter::add(const OcrPage& page) {
    const auto place = place_page(page, m_written, m_pages.size() + 1);
    if (!place) return std::unexpected(place.error());
    if (auto written = support::write_all(m_fd.get(), page_bytes(page)); !written) return written;
    m_written += page.pixels.size();
    // TIFF offsets should be even. A 3 × 3 page at offset 8 ends at 17, and one zero byte moves
    // the next to 18. The length is given because "\0" alone would make an empty view.
    if (page.pixels.size() % 2 != 0) {
        if (auto written = support::write_all(m_fd.get(), std::string_view("\0", 1)); !written) return written;
        ++m_written;
    }
    m_pages.push_back(*place);
    return {};
}

std::expected<void, std::string> OcrTiffWriter::finish() {
    // m_written isn't advanced here, so it still names the start of the directories when the
    // header is made below.
    if (auto written = support::write_all(m_fd.get(), directory_bytes(m_pages, m_written)); !written) return written;
    const std::string header = header_bytes(m_pages.empty() ? 0 : static_cast<std::uint32_t>(m_written));
    const std::string_view field = std::string_view(header).substr(first_directory_field);
    // Only the four offset bytes are rewritten, at their fixed position; a short write counts as
    // failure.
    if (::pwrite(m_fd.get(), field.data(), field.size(), first_directory_field) != static_cast<ssize_t>(field.size())) {
        return std::unexpected(platform::last_os_error_text());
    }
    return m_fd.close();
}

std::expected<std::string, std::string> ocr_tiff_bytes(const std::vector<OcrPage>& pages) {
    std::vector<OcrTiffWriter::PagePlace> places;
    std::uint64_t written = header_size;
    for (const OcrPage& page : pages) {
        const auto place = place_page(page, written, places.size() + 1);
        if (!place) return std::unexpected(place.error());
        places.push_back(*place);
        written += page.pixels.size() + page.pixels.size() % 2;
    }
    // All places are known by now, so the header needs no later patch.
    std::string out = header_bytes(pages.empty() ? 0 : static_cast<std::uint32_t>(written));
    out.reserve(static_cast<std::size_t>(written + pages.size() * directory_size));
    for (const OcrPage& page : pages) {
        out += page_bytes(page);
        // The header's 8 bytes are even and each block is padded, so out is odd here just when the
        // page's own size is.
        if (out.size() % 2 != 0) out.push_back('\0');
    }
    out += directory_bytes(places, written);
    return out;
}

// Stops at the first page that fails without calling finish, so the header of the partial file
// still names no directory.
std::expected<void, std::string> write_ocr_tiff(const std::filesystem::path& path, const std::vector<OcrPage>& pages) {
    auto writer = OcrTiffWriter::create(path);
    if (!writer) return std::unexpected(writer.error());
    for (const OcrPage& page : pages) {
        if (auto added = writer->add(page); !added) return added;
    }
    return writer->finish();
}

}  // namespace qb::subtitles
