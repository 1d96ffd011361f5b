#pragma once
// The page file handed to Tesseract: one uncompressed, little-endian,
// multi-page TIFF with one 8-bit grey page per OCR page, written by hand.
// Tesseract reads its pages in file order, which ties each text it prints
// to its picture.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/subtitles/ocr_page.h"

namespace qb::subtitles {

// The whole file: header, every page's pixels (each block padded to an even
// length), then one nine-entry directory per page. Fails when the file would
// not fit the format's 32-bit offsets, or a page's pixels are not exactly
// width × height bytes.
std::expected<std::string, std::string> ocr_tiff_bytes(const std::vector<OcrPage>& pages);

// Writes ocr_tiff_bytes(pages) to `path` in one write, creating the file or
// truncating it (a link at the path is refused). Fails with the operating
// system's text when the file can't be created or written; a partly written
// file is left to the caller to delete.
std::expected<void, std::string> write_ocr_tiff(const std::filesystem::path& path, const std::vector<OcrPage>& pages);

}  // namespace qb::subtitles
