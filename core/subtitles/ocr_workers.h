#pragma once
// Reading subtitle pictures with Tesseract, in chunks: each chunk's pages go
// into one page file and one Tesseract run, and several chunks run at once
// (within the process-wide limit of tesseract_slots()).
//
// Two kinds of reading:
// - scan reading, for the classifier: a sample of pictures, one chunk per
//   thread, no language given, a page's lines joined with blanks;
// - conversion, for subtitle text: every picture, chunks of 40 from a shared
//   queue, the track's language, lines joined with line feeds, progress after
//   every chunk, and a cancel check that stops it.
//
// Either way a worker decodes its chunk's pictures, makes them into pages
// and writes them one at a time straight into the page file: a chunk's
// pages are never in memory together, so memory follows the worker count,
// not the track's length. A conversion worker writes its next chunk's pages
// while Tesseract reads the current one, so that it never waits between
// runs: at most two page files per worker are on disk at once.
//
// No OCR failure is reported: a picture that can't be read has no text.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/subtitles/ocr_page.h"
#include "core/subtitles/pgs_decoder.h"
#include "core/subtitles/pgs_file.h"
#include "core/subtitles/tesseract_runner.h"
#include "core/subtitles/vobsub_decoder.h"
#include "core/support/cancel.h"
#include "core/support/file_bytes.h"

namespace qb::subtitles {

using OcrTexts = std::vector<std::optional<std::string>>;

// Positions [start, end) of a picture list.
struct OcrChunk {
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const OcrChunk&) const = default;
};

// Pictures per chunk in a conversion.
inline constexpr std::size_t ocr_conversion_chunk_size = 40;
// Threads per reading, at most.
inline constexpr unsigned ocr_max_threads = 8;

// min(processor count, 8), or 4 when the count can't be read; read afresh.
unsigned ocr_thread_count();

// Scan reading's chunks of n pictures over `threads` threads: ⌈n ÷ T⌉ each,
// T = min(n, threads), the last one shorter. None for no pictures.
std::vector<OcrChunk> ocr_scan_chunks(std::size_t count, unsigned threads);

// Conversion's chunks: ocr_conversion_chunk_size each, the last one shorter.
std::vector<OcrChunk> ocr_conversion_chunks(std::size_t count);

// Scan reading of PGS pictures: one thread per chunk of ocr_scan_chunks.
OcrTexts ocr_pictures(const std::vector<const PgsDisplaySet*>& display_sets, const std::filesystem::path& tesseract,
                      const support::Cancel& cancel);

// Scan reading of decoded VobSub pictures (none where decoding failed), cut
// and threaded like ocr_pictures.
OcrTexts ocr_vobsub_pictures(const std::vector<std::optional<VobSubPicture>>& pictures,
                             const std::filesystem::path& tesseract, const support::Cancel& cancel);

// One scan-reading chunk: one text per picture of the chunk.
OcrTexts ocr_picture_chunk(std::span<const PgsDisplaySet* const> display_sets, const std::filesystem::path& tesseract,
                           const support::Cancel& cancel);
OcrTexts ocr_vobsub_picture_chunk(std::span<const std::optional<VobSubPicture>> pictures,
                                  const std::filesystem::path& tesseract, const support::Cancel& cancel);

// What all chunks of one conversion share.
struct OcrConversion {
    support::Cancel cancel{};
    std::filesystem::path tesseract{};
    std::optional<std::string> language{};
    // Called with the number of pictures finished so far, after each chunk.
    std::function<void(std::size_t done)> progress{};

    // One slot per picture, all without text at the start.
    std::mutex results_mutex{};
    OcrTexts results{};
    std::atomic<std::size_t> finished{0};
};

// The pictures come from `track` when it is set (each display set read from
// the file as its page is made), else from `pictures`.
struct PgsConversion : OcrConversion {
    std::vector<const PgsDisplaySet*> pictures{};
    const PgsTrackFile* track = nullptr;
};

// The subpicture units are read from `sub_file` when it is set (a piece of
// the file per unit), else from `sub_data`.
struct VobSubConversion : OcrConversion {
    std::vector<VobSubIndexEntry> entries{};
    std::span<const std::uint8_t> sub_data{};
    const support::FilePieces* sub_file = nullptr;
    VobSubPalette palette{};
};

// The unit that starts at `filepos` in the file, as decode_vobsub_packet
// finds it in the file's whole bytes. Reads a piece of 64 KiB from there,
// and a piece four times as long while the unit runs past the piece, up to
// vobsub_max_unit_reach bytes: a unit whose packets lie further apart is
// not read.
inline constexpr std::uint64_t vobsub_max_unit_reach = 16u << 20;
std::optional<std::vector<std::uint8_t>> read_vobsub_unit(const support::FilePieces& sub_file, std::uint64_t filepos);

// Reads one chunk into the context's results and reports progress. A
// cancelled conversion returns at once without counting the chunk. A chunk
// outside the picture list is a programming error (std::out_of_range).
void ocr_chunk_worker(PgsConversion& conversion, OcrChunk chunk);
void ocr_vobsub_chunk_worker(VobSubConversion& conversion, OcrChunk chunk);

// One worker thread's loop: take chunk numbers from `next_chunk` until they
// run out, and read each, writing the next chunk's pages while Tesseract
// reads the current one (on a helper thread). A chunk whose reading has
// begun is counted; none after a cancel.
void ocr_chunk_queue(std::atomic<std::size_t>& next_chunk, const std::vector<OcrChunk>& chunks,
                     PgsConversion& conversion);
void ocr_vobsub_chunk_queue(std::atomic<std::size_t>& next_chunk, const std::vector<OcrChunk>& chunks,
                            VobSubConversion& conversion);

// A whole conversion: chunks of 40 read by min(chunks, ocr_thread_count())
// workers (the calling thread alone when that is 1). Sizes the results to
// the picture list (the track's pictures when it is set) and returns them.
OcrTexts run_pgs_conversion(PgsConversion& conversion);
OcrTexts run_vobsub_conversion(VobSubConversion& conversion);

}  // namespace qb::subtitles
