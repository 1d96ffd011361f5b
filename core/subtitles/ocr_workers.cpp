#include "core/subtitles/ocr_workers.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/platform/system_info.h"
#include "core/subtitles/ocr_tiff.h"
#include "core/support/temp_file.h"

namespace qb::subtitles {

namespace {

// Page-file names: private files reserved by secure_temp_path, one per chunk.
constexpr std::string_view scan_tiff_suffix = "_ocr_batch.tiff";
constexpr std::string_view conversion_tiff_suffix = "_ocr_text.tiff";

// The first piece of a .sub file read for one subpicture unit: a whole unit
// (at most 64 KiB) with its packet headers, in most files.
constexpr std::uint64_t vobsub_first_reach = 64u << 10;

// A chunk's page file, written and waiting for its Tesseract run. The file
// is deleted when this goes, however the run ends.
class ChunkPages {
public:
    explicit ChunkPages(std::string_view suffix) : m_file(support::secure_temp_path(suffix)) {}
    ~ChunkPages() { remove_file(); }
    ChunkPages(ChunkPages&& other) noexcept
        : m_file(std::exchange(other.m_file, {})), positions(std::move(other.positions)), written(other.written) {}
    ChunkPages& operator=(ChunkPages&& other) noexcept {
        if (this != &other) {
            remove_file();
            m_file = std::exchange(other.m_file, {});
            positions = std::move(other.positions);
            written = other.written;
        }
        return *this;
    }
    ChunkPages(const ChunkPages&) = delete;
    ChunkPages& operator=(const ChunkPages&) = delete;

    const std::filesystem::path& file() const { return m_file; }

private:
    void remove_file() {
        if (m_file.empty()) return;
        std::error_code ignored;
        std::filesystem::remove(m_file, ignored);
    }

    std::filesystem::path m_file;

public:
    // The chunk's positions that have a page, in page order.
    std::vector<std::size_t> positions{};
    // False when the file couldn't be written whole.
    bool written = false;
};

// Makes each of `count` pictures into a page with `build_page` and writes
// it straight into a new private page file, one page in memory at a time.
template <typename BuildPage>
ChunkPages write_chunk_pages(std::size_t count, BuildPage&& build_page, std::string_view suffix) {
    ChunkPages pages(suffix);
    if (auto writer = OcrTiffWriter::create(pages.file())) {
        bool written = true;
        for (std::size_t i = 0; i < count && written; ++i) {
            const std::optional<OcrPage> page = build_page(i);
            if (!page) continue;
            written = writer->add(*page).has_value();
            pages.positions.push_back(i);
        }
        pages.written = written && writer->finish().has_value();
    }
    return pages;
}

// Runs Tesseract over a written page file of a chunk of `count` pictures.
// One text per picture: none for a picture without a page, and none at all
// when no page was made, the file couldn't be written, `cancel` answered
// true before the run, or the run failed.
OcrTexts read_chunk_pages(const ChunkPages& pages, std::size_t count, const std::filesystem::path& tesseract,
                          const support::Cancel& cancel, const std::optional<std::string>& language, LineJoin join) {
    OcrTexts result(count);
    if (pages.written && !pages.positions.empty() && !cancel.requested()) {
        const auto texts = run_tesseract(pages.file(), tesseract, pages.positions.size(), cancel, language, join);
        for (std::size_t k = 0; k < pages.positions.size(); ++k) result[pages.positions[k]] = texts[k];
    }
    return result;
}

// A chunk's pages written and read at once; the page file is gone when it
// returns.
template <typename BuildPage>
OcrTexts read_chunk(std::size_t count, BuildPage&& build_page, std::string_view suffix,
                    const std::filesystem::path& tesseract, const support::Cancel& cancel,
                    const std::optional<std::string>& language, LineJoin join) {
    const ChunkPages pages = write_chunk_pages(count, build_page, suffix);
    return read_chunk_pages(pages, count, tesseract, cancel, language, join);
}

// Scan reading of one chunk whose pictures `build_page` turns into pages.
template <typename BuildPage>
OcrTexts scan_chunk(std::size_t count, BuildPage&& build_page, const std::filesystem::path& tesseract,
                    const support::Cancel& cancel) {
    return read_chunk(count, build_page, scan_tiff_suffix, tesseract, cancel, std::nullopt, LineJoin::Blanks);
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

void check_chunk(OcrChunk chunk, std::size_t picture_count) {
    if (chunk.start > chunk.end || chunk.end > picture_count) {
        throw std::out_of_range("OCR chunk outside the picture list");
    }
}

// Puts a read chunk's texts into the results and reports progress.
void store_chunk_texts(OcrConversion& conversion, OcrChunk chunk, OcrTexts texts) {
    const std::size_t length = chunk.end - chunk.start;
    {
        std::lock_guard lock(conversion.results_mutex);
        for (std::size_t k = 0; k < length && k < texts.size(); ++k) {
            const std::size_t slot = chunk.start + k;
            if (texts[k] && slot < conversion.results.size()) conversion.results[slot] = std::move(texts[k]);
        }
    }
    const std::size_t done = conversion.finished.fetch_add(length) + length;
    if (conversion.progress) conversion.progress(done);
}

// A conversion chunk whose pictures `build_page` (taking a position in the
// whole list) turns into pages.
template <typename BuildPage>
void conversion_chunk(OcrConversion& conversion, std::size_t picture_count, OcrChunk chunk, BuildPage&& build_page) {
    if (conversion.cancel.requested()) return;
    check_chunk(chunk, picture_count);
    const std::size_t length = chunk.end - chunk.start;
    OcrTexts texts = read_chunk(
        length, [&](std::size_t i) { return build_page(chunk.start + i); }, conversion_tiff_suffix,
        conversion.tesseract, conversion.cancel, conversion.language, LineJoin::LineFeeds);
    store_chunk_texts(conversion, chunk, std::move(texts));
}

// A claimed chunk and its written page file.
struct PreparedChunk {
    OcrChunk chunk{};
    ChunkPages pages;
};

// A chunk being read by Tesseract on a thread of its own. Going away waits
// for the run (and then deletes the page file), however it is left.
class ChunkReading {
public:
    ChunkReading(PreparedChunk chunk, const OcrConversion& conversion)
        : m_chunk(std::move(chunk)), m_thread([this, &conversion] { read(conversion); }) {}
    ChunkReading(const ChunkReading&) = delete;
    ChunkReading& operator=(const ChunkReading&) = delete;

    OcrChunk chunk() const { return m_chunk.chunk; }

    // Waits for the run: its texts, or the failure that ended it.
    OcrTexts finish() {
        m_thread.join();
        if (m_failure) std::rethrow_exception(m_failure);
        return std::move(m_texts);
    }

private:
    void read(const OcrConversion& conversion) {
        try {
            m_texts = read_chunk_pages(m_chunk.pages, m_chunk.chunk.end - m_chunk.chunk.start, conversion.tesseract,
                                       conversion.cancel, conversion.language, LineJoin::LineFeeds);
        } catch (...) {
            m_failure = std::current_exception();
        }
    }

    PreparedChunk m_chunk;
    OcrTexts m_texts{};
    std::exception_ptr m_failure{};
    // Last, so that it is joined before the members it writes go.
    std::jthread m_thread;
};

// One worker's loop over the shared chunk queue, two chunks deep: while
// Tesseract reads one chunk on a helper thread, this thread writes the
// next one's pages, and starts its run as soon as the current one ends
// (before the ended chunk's texts are stored). A chunk is counted once its
// reading has begun; one whose turn comes after a cancel is dropped
// uncounted, as is one claimed after it.
template <typename BuildPage>
void pipelined_chunk_queue(std::atomic<std::size_t>& next_chunk, const std::vector<OcrChunk>& chunks,
                           OcrConversion& conversion, std::size_t picture_count, BuildPage&& build_page) {
    const auto prepare_next = [&]() -> std::optional<PreparedChunk> {
        const std::size_t n = next_chunk.fetch_add(1);
        if (n >= chunks.size() || conversion.cancel.requested()) return std::nullopt;
        const OcrChunk chunk = chunks[n];
        check_chunk(chunk, picture_count);
        return PreparedChunk{
            .chunk = chunk,
            .pages = write_chunk_pages(
                chunk.end - chunk.start, [&](std::size_t i) { return build_page(chunk.start + i); },
                conversion_tiff_suffix),
        };
    };

    std::optional<ChunkReading> reading;
    if (auto first = prepare_next(); first && !conversion.cancel.requested()) {
        reading.emplace(std::move(*first), conversion);
    }
    while (reading) {
        std::optional<PreparedChunk> next = prepare_next();
        const OcrChunk ended = reading->chunk();
        OcrTexts texts = reading->finish();
        if (next && !conversion.cancel.requested()) {
            reading.emplace(std::move(*next), conversion);
        } else {
            reading.reset();
        }
        store_chunk_texts(conversion, ended, std::move(texts));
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

std::size_t picture_count(const PgsConversion& conversion) {
    return conversion.track ? conversion.track->pictures().size() : conversion.pictures.size();
}

// The page of picture `i` of a conversion; none where it can't be made.
std::optional<OcrPage> pgs_conversion_page(const PgsConversion& conversion, std::size_t i) {
    if (conversion.track) {
        const auto set = conversion.track->display_set(i);
        if (!set) return std::nullopt;
        return prepare_ocr_page(*set);
    }
    const PgsDisplaySet* set = conversion.pictures[i];
    if (set == nullptr) return std::nullopt;
    return prepare_ocr_page(*set);
}

std::optional<OcrPage> vobsub_conversion_page(const VobSubConversion& conversion, std::size_t i) {
    const std::uint64_t filepos = conversion.entries[i].filepos;
    const auto unit = conversion.sub_file ? read_vobsub_unit(*conversion.sub_file, filepos)
                                          : decode_vobsub_packet(conversion.sub_data, filepos);
    if (!unit) return std::nullopt;
    const auto picture = decode_vobsub_rle(*unit, conversion.palette);
    if (!picture) return std::nullopt;
    return prepare_vobsub_ocr_page(*picture);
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
                           const support::Cancel& cancel) {
    return scan_chunk(
        display_sets.size(),
        [&](std::size_t i) -> std::optional<OcrPage> {
            if (display_sets[i] == nullptr) return std::nullopt;
            return prepare_ocr_page(*display_sets[i]);
        },
        tesseract, cancel);
}

OcrTexts ocr_vobsub_picture_chunk(std::span<const std::optional<VobSubPicture>> pictures,
                                  const std::filesystem::path& tesseract, const support::Cancel& cancel) {
    return scan_chunk(
        pictures.size(),
        [&](std::size_t i) -> std::optional<OcrPage> {
            if (!pictures[i]) return std::nullopt;
            return prepare_vobsub_ocr_page(*pictures[i]);
        },
        tesseract, cancel);
}

OcrTexts ocr_pictures(const std::vector<const PgsDisplaySet*>& display_sets, const std::filesystem::path& tesseract,
                      const support::Cancel& cancel) {
    return read_scan_chunks(display_sets.size(), [&](OcrChunk chunk) {
        return ocr_picture_chunk(std::span(display_sets).subspan(chunk.start, chunk.end - chunk.start), tesseract,
                                 cancel);
    });
}

OcrTexts ocr_vobsub_pictures(const std::vector<std::optional<VobSubPicture>>& pictures,
                             const std::filesystem::path& tesseract, const support::Cancel& cancel) {
    return read_scan_chunks(pictures.size(), [&](OcrChunk chunk) {
        return ocr_vobsub_picture_chunk(std::span(pictures).subspan(chunk.start, chunk.end - chunk.start), tesseract,
                                        cancel);
    });
}

std::optional<std::vector<std::uint8_t>> read_vobsub_unit(const support::FilePieces& sub_file, std::uint64_t filepos) {
    std::uint64_t reach = vobsub_first_reach;
    while (true) {
        const auto piece = sub_file.read(filepos, static_cast<std::size_t>(reach));
        if (!piece) return std::nullopt;
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(piece->data()), piece->size());
        if (auto unit = decode_vobsub_packet(bytes, 0)) return unit;
        // Whatever a longer piece holds, this one was not cut short.
        if (piece->size() < reach || reach >= vobsub_max_unit_reach) return std::nullopt;
        reach = std::min(reach * 4, vobsub_max_unit_reach);
    }
}

void ocr_chunk_worker(PgsConversion& conversion, OcrChunk chunk) {
    conversion_chunk(conversion, picture_count(conversion), chunk,
                     [&](std::size_t i) { return pgs_conversion_page(conversion, i); });
}

void ocr_vobsub_chunk_worker(VobSubConversion& conversion, OcrChunk chunk) {
    conversion_chunk(conversion, conversion.entries.size(), chunk,
                     [&](std::size_t i) { return vobsub_conversion_page(conversion, i); });
}

void ocr_chunk_queue(std::atomic<std::size_t>& next_chunk, const std::vector<OcrChunk>& chunks,
                     PgsConversion& conversion) {
    pipelined_chunk_queue(next_chunk, chunks, conversion, picture_count(conversion),
                          [&](std::size_t i) { return pgs_conversion_page(conversion, i); });
}

void ocr_vobsub_chunk_queue(std::atomic<std::size_t>& next_chunk, const std::vector<OcrChunk>& chunks,
                            VobSubConversion& conversion) {
    pipelined_chunk_queue(next_chunk, chunks, conversion, conversion.entries.size(),
                          [&](std::size_t i) { return vobsub_conversion_page(conversion, i); });
}

OcrTexts run_pgs_conversion(PgsConversion& conversion) {
    return run_conversion(conversion, picture_count(conversion), ocr_chunk_queue);
}

OcrTexts run_vobsub_conversion(VobSubConversion& conversion) {
    return run_conversion(conversion, conversion.entries.size(), ocr_vobsub_chunk_queue);
}

}  // namespace qb::subtitles
