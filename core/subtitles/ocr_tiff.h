#pragma once
// The page file handed to Tesseract: one uncompressed, little-endian,
// multi-page TIFF with one 8-bit grey page per OCR page, written by hand.
// Tesseract reads its pages in file order, which ties each text it prints
// to its picture.
//
// Layout: the header, every page's pixels (each block padded to an even
// length), then one nine-entry directory per page. The pixels go to the
// file page by page as they come; only the directories wait for the end.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/subtitles/ocr_page.h"
#include "core/support/file_io.h"

namespace qb::subtitles {

// A page file being written: pages are added one at a time, straight to the
// file, so that only the page at hand is in memory.
class OcrTiffWriter {
public:
    // Creates the file or truncates it (a link at the path is refused).
    // Fails with the operating system's text.
    static std::expected<OcrTiffWriter, std::string> create(const std::filesystem::path& path);

    // Appends the page's pixels. Fails when its pixels are not exactly
    // width × height bytes, when the file would no longer fit the format's
    // 32-bit offsets, or with the system's text; nothing should be added
    // after a failure.
    std::expected<void, std::string> add(const OcrPage& page);
    std::size_t page_count() const { return m_pages.size(); }
    // Writes the directories and closes the file. A partly written file is
    // left to the caller to delete.
    std::expected<void, std::string> finish();

    // Where a page's pixels lie, and its size.
    struct PagePlace {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t data_offset = 0;
    };

private:
    explicit OcrTiffWriter(support::UniqueFd fd) : m_fd(std::move(fd)) {}

    support::UniqueFd m_fd;
    std::uint64_t m_written = 0;
    std::vector<PagePlace> m_pages{};
};

// The whole file in memory, laid out as the writer lays it out. Fails as
// OcrTiffWriter::add does.
std::expected<std::string, std::string> ocr_tiff_bytes(const std::vector<OcrPage>& pages);

// Writes the pages to `path` through an OcrTiffWriter. Fails with the
// operating system's text when the file can't be created or written; a
// partly written file is left to the caller to delete.
std::expected<void, std::string> write_ocr_tiff(const std::filesystem::path& path, const std::vector<OcrPage>& pages);

}  // namespace qb::subtitles
