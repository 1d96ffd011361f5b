#include "core/subtitles/ocr_workers.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/platform/system_info.h"
#include "core/subtitles/ocr_tiff.h"
#include "core/support/temp_file.h"

namespace qb::subtitles {

namespace {

// Page-file names: private files reserved by secure_temp_path, one per chunk.
constexpr std::string_view scan_tiff_suffix = "_ocr_batch.tiff";
constexpr std::string_view conversion_tiff_suffix = "_ocr_text.tiff";

// The pages that exist, in picture order, with each one's position in the
// chunk.
struct ChunkPages {
    std::vector<OcrPage> pages{};
    std::vector<std::size_t> positions{};
};

template <typename BuildPage>
ChunkPages build_pages(std::size_t count, BuildPage&& build_page) {
    ChunkPages built;
    for (std::size_t i = 0; i < count; ++i) {
        if (auto page = build_page(i)) {
            built.pages.push_back(std::move(*page));
            built.positions.push_back(i);
        }
    }
    return built;
}

// Writes the pages into a new private page file, runs Tesseract over it and
// deletes it. None when the file couldn't be written.
std::optional<OcrTexts> read_pages(const std::vector<OcrPage>& pages, std::string_view suffix,
                                   const std::filesystem::path& tesseract, const CancelCheck& cancel,
                                   const std::optional<std::string>& language, LineJoin join) {
    const std::filesystem::path tiff = support::secure_temp_path(suffix);
    std::optional<OcrTexts> texts;
    if (write_ocr_tiff(tiff, pages)) texts = run_tesseract(tiff, tesseract, pages.size(), cancel, language, join);
    std::error_code ignored;
    std::filesystem::remove(tiff, ignored);
    return texts;
}

// Scan reading of one chunk whose pictures `build_page` turns into pages.
template <typename BuildPage>
OcrTexts scan_chunk(std::size_t count, BuildPage&& build_page, const std::filesystem::path& tesseract,
                    const CancelCheck& cancel) {
    OcrTexts result(count);
    const ChunkPages built = build_pages(count, build_page);
    if (built.pages.empty()) return result;
    if (cancel && cancel()) return result;
    const auto texts = read_pages(built.pages, scan_tiff_suffix, tesseract, cancel, std::nullopt, LineJoin::blanks);
    if (!texts) return result;
    for (std::size_t k = 0; k < built.positions.size(); ++k) result[built.positions[k]] = (*texts)[k];
    return result;
}

// One thread per chunk; results put back in picture order. A failure that
// escapes a thread is passed on once every thread has ended.
template <typename ReadChunk>
OcrTexts read_scan_chunks(std::size_t count, ReadChunk&& read_chunk) {
    OcrTexts result(count);
    if (count == 0) return result;
    const std::vector<OcrChunk> chunks = ocr_scan_chunks(count, ocr_thread_count());
    std::vector<OcrTexts> chunk_texts(chunks.size());
    std::vector<std::exception_ptr> failures(chunks.size());
    {
        std::vector<std::jthread> threads;
        threads.reserve(chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            threads.emplace_back([&, i] {
                try {
                    chunk_texts[i] = read_chunk(chunks[i]);
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            });
        }
    }
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        for (std::size_t k = 0; k < chunk_texts[i].size() && chunks[i].start + k < count; ++k) {
            result[chunks[i].start + k] = std::move(chunk_texts[i][k]);
        }
    }
    return result;
}

// A conversion chunk whose pictures `build_page` (taking a position in the
// whole list) turns into pages.
template <typename BuildPage>
void conversion_chunk(OcrConversion& conversion, std::size_t picture_count, OcrChunk chunk, BuildPage&& build_page) {
    if (conversion.cancel && conversion.cancel()) return;
    if (chunk.start > chunk.end || chunk.end > picture_count) {
        throw std::out_of_range("OCR chunk outside the picture list");
    }
    const std::size_t length = chunk.end - chunk.start;
    const ChunkPages built = build_pages(length, [&](std::size_t i) { return build_page(chunk.start + i); });
    if (!built.pages.empty()) {
        const auto texts = read_pages(built.pages, conversion_tiff_suffix, conversion.tesseract, conversion.cancel,
                                      conversion.language, LineJoin::line_feeds);
        if (texts) {
            std::lock_guard lock(conversion.results_mutex);
            for (std::size_t k = 0; k < built.positions.size(); ++k) {
                const std::size_t slot = chunk.start + built.positions[k];
                if (slot < conversion.results.size()) conversion.results[slot] = (*texts)[k];
            }
        }
    }
    const std::size_t done = conversion.finished.fetch_add(length) + length;
    if (conversion.progress) conversion.progress(done);
}

template <typename Conversion, typename Worker>
void chunk_queue(std::atomic<std::size_t>& next_chunk, const std::vector<OcrChunk>& chunks, Conversion& conversion,
                 Worker&& worker) {
    for (std::size_t n = next_chunk.fetch_add(1); n < chunks.size(); n = next_chunk.fetch_add(1)) {
        worker(conversion, chunks[n]);
    }
}

template <typename Conversion, typename Queue>
OcrTexts run_conversion(Conversion& conversion, std::size_t picture_count, Queue&& queue) {
    {
        std::lock_guard lock(conversion.results_mutex);
        conversion.results.assign(picture_count, std::nullopt);
    }
    const std::vector<OcrChunk> chunks = ocr_conversion_chunks(picture_count);
    const std::size_t workers = std::min<std::size_t>(chunks.size(), ocr_thread_count());
    std::atomic<std::size_t> next_chunk{0};
    if (workers <= 1) {
        queue(next_chunk, chunks, conversion);
    } else {
        std::vector<std::exception_ptr> failures(workers);
        {
            std::vector<std::jthread> threads;
            for (std::size_t w = 0; w < workers; ++w) {
                threads.emplace_back([&, w] {
                    try {
                        queue(next_chunk, chunks, conversion);
                    } catch (...) {
                        failures[w] = std::current_exception();
                    }
                });
            }
        }
        for (const auto& failure : failures) {
            if (failure) std::rethrow_exception(failure);
        }
    }
    std::lock_guard lock(conversion.results_mutex);
    return conversion.results;
}

std::optional<OcrPage> vobsub_page(const VobSubPicture& picture) {
    const auto page = prepare_vobsub_ocr_page(picture);
    if (!page) return std::nullopt;
    return upscale_ocr_page(page->width, page->height, page->pixels);
}

}  // namespace

unsigned ocr_thread_count() {
    const unsigned count = platform::logical_processor_count();
    return count == 0 ? 4 : std::min(count, ocr_max_threads);
}

std::vector<OcrChunk> ocr_scan_chunks(std::size_t count, unsigned threads) {
    std::vector<OcrChunk> chunks;
    if (count == 0) return chunks;
    const std::size_t used = std::max<std::size_t>(1, std::min<std::size_t>(count, threads));
    const std::size_t length = (count + used - 1) / used;
    for (std::size_t start = 0; start < count; start += length) {
        chunks.push_back(OcrChunk{.start = start, .end = std::min(count, start + length)});
    }
    return chunks;
}

std::vector<OcrChunk> ocr_conversion_chunks(std::size_t count) {
    std::vector<OcrChunk> chunks;
    for (std::size_t start = 0; start < count; start += ocr_conversion_chunk_size) {
        chunks.push_back(OcrChunk{.start = start, .end = std::min(count, start + ocr_conversion_chunk_size)});
    }
    return chunks;
}

OcrTexts ocr_picture_chunk(std::span<const PgsDisplaySet* const> display_sets, const std::filesystem::path& tesseract,
                           const CancelCheck& cancel) {
    return scan_chunk(
        display_sets.size(),
        [&](std::size_t i) -> std::optional<OcrPage> {
            if (display_sets[i] == nullptr) return std::nullopt;
            return prepare_ocr_page(*display_sets[i]);
        },
        tesseract, cancel);
}

OcrTexts ocr_vobsub_picture_chunk(std::span<const std::optional<VobSubPicture>> pictures,
                                  const std::filesystem::path& tesseract, const CancelCheck& cancel) {
    return scan_chunk(
        pictures.size(),
        [&](std::size_t i) -> std::optional<OcrPage> {
            if (!pictures[i]) return std::nullopt;
            return vobsub_page(*pictures[i]);
        },
        tesseract, cancel);
}

OcrTexts ocr_pictures(const std::vector<const PgsDisplaySet*>& display_sets, const std::filesystem::path& tesseract,
                      const CancelCheck& cancel) {
    return read_scan_chunks(display_sets.size(), [&](OcrChunk chunk) {
        return ocr_picture_chunk(std::span(display_sets).subspan(chunk.start, chunk.end - chunk.start), tesseract,
                                 cancel);
    });
}

OcrTexts ocr_vobsub_pictures(const std::vector<std::optional<VobSubPicture>>& pictures,
                             const std::filesystem::path& tesseract, const CancelCheck& cancel) {
    return read_scan_chunks(pictures.size(), [&](OcrChunk chunk) {
        return ocr_vobsub_picture_chunk(std::span(pictures).subspan(chunk.start, chunk.end - chunk.start), tesseract,
                                        cancel);
    });
}

void ocr_chunk_worker(PgsConversion& conversion, OcrChunk chunk) {
    conversion_chunk(conversion, conversion.pictures.size(), chunk, [&](std::size_t i) -> std::optional<OcrPage> {
        const PgsDisplaySet* set = conversion.pictures[i];
        if (set == nullptr) return std::nullopt;
        return prepare_ocr_page(*set);
    });
}

void ocr_vobsub_chunk_worker(VobSubConversion& conversion, OcrChunk chunk) {
    conversion_chunk(conversion, conversion.entries.size(), chunk, [&](std::size_t i) -> std::optional<OcrPage> {
        const auto unit = decode_vobsub_packet(conversion.sub_data, conversion.entries[i].filepos);
        if (!unit) return std::nullopt;
        const auto picture = decode_vobsub_rle(*unit, conversion.palette);
        if (!picture) return std::nullopt;
        return vobsub_page(*picture);
    });
}

void ocr_chunk_queue(std::atomic<std::size_t>& next_chunk, const std::vector<OcrChunk>& chunks,
                     PgsConversion& conversion) {
    chunk_queue(next_chunk, chunks, conversion, ocr_chunk_worker);
}

void ocr_vobsub_chunk_queue(std::atomic<std::size_t>& next_chunk, const std::vector<OcrChunk>& chunks,
                            VobSubConversion& conversion) {
    chunk_queue(next_chunk, chunks, conversion, ocr_vobsub_chunk_worker);
}

OcrTexts run_pgs_conversion(PgsConversion& conversion) {
    return run_conversion(conversion, conversion.pictures.size(), ocr_chunk_queue);
}

OcrTexts run_vobsub_conversion(VobSubConversion& conversion) {
    return run_conversion(conversion, conversion.entries.size(), ocr_vobsub_chunk_queue);
}

}  // namespace qb::subtitles
