#pragma once
// One Tesseract run over a page file, the process-wide limit on how many run
// at once, and where Tesseract's language data lies.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/subtitles/track_extraction.h"
#include "core/support/cancel.h"
#include "core/tools/tool_runner.h"

namespace qb::subtitles {

// How the lines Tesseract reads on one page are joined: blanks for the
// classifier's samples, line feeds for subtitle text.
enum class LineJoin { Blanks, LineFeeds };

// The logical processor count, or 4 when it can't be read.
unsigned processor_count();

// A counting limit: take() waits while no slot is free. Never gives out more
// slots than it was made with.
class TesseractSlots {
public:
    explicit TesseractSlots(unsigned count);
    TesseractSlots(const TesseractSlots&) = delete;
    TesseractSlots& operator=(const TesseractSlots&) = delete;

    void take();
    // Gives one slot back and wakes one waiting thread.
    void release();
    unsigned free_slots() const;
    unsigned capacity() const { return m_capacity; }

private:
    const unsigned m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    unsigned m_free;
};

// The process's limit: one Tesseract process per logical processor, scans
// and conversions together. Made at first use.
TesseractSlots& tesseract_slots();
void release_tesseract_slot();

// The language-data folder to name on Tesseract's command line: the
// program's own folder when eng.traineddata lies there, else
// $TESSDATA_PREFIX when it names a folder, else the folder that
// "tesseract --list-langs" reports (asked once a session per program path;
// a caller that comes while it is asked waits for that answer).
std::optional<std::string> find_tessdata_dir(const std::filesystem::path& tesseract);

// True when find_tessdata_dir answers without running the program: data
// beside it, a usable $TESSDATA_PREFIX, or --list-langs already answered.
bool tessdata_dir_at_hand(const std::filesystem::path& tesseract);

// "tesseract <tiff> stdout --psm 6 [-l <language>] [--tessdata-dir <dir>]",
// one thread of its own (OMP_THREAD_LIMIT=1).
tools::ToolCommand tesseract_command(const std::filesystem::path& tiff, const std::filesystem::path& tesseract,
                                     const std::optional<std::string>& language);

// Tesseract's standard output cut into one optional text per page: pages
// are separated by form feeds; a page's lines are trimmed, empty ones
// dropped, the rest joined; a page with no line left has no text. Exactly
// `pages` results: missing pages have no text, extra ones are dropped.
std::vector<std::optional<std::string>> split_tesseract_pages(std::string_view output, std::size_t pages,
                                                              LineJoin join);

// Runs Tesseract over a page file of `pages` pages under a slot of
// tesseract_slots(). A run that can't start, fails or is cancelled gives no
// text for every page.
std::vector<std::optional<std::string>> run_tesseract(const std::filesystem::path& tiff,
                                                      const std::filesystem::path& tesseract, std::size_t pages,
                                                      const support::Cancel& cancel,
                                                      const std::optional<std::string>& language, LineJoin join);

}  // namespace qb::subtitles
