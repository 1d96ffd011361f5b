/*
 * Runs Tesseract on a page file and cuts its output into one text per page, while a shared slot
 * counter limits how many runs go on at once. A run takes a slot, builds its command, starts the
 * tool and splits what it printed. Building the command includes looking for the language data,
 * which may itself start the program once to ask for its folder; that answer is kept per program
 * path for the rest of the process.
 */
#include "core/subtitles/tesseract_runner.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>

#include "core/platform/system_info.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::subtitles {

namespace {

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Anything that exists and isn't a folder counts, and stat follows symbolic links, so a link to a
// data file is accepted.
bool is_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The folder in the first line of "tesseract --list-langs":
// List of available languages in "/usr/share/tesseract-ocr/5/tessdata/" (4):
std::optional<std::string> listed_tessdata_dir(const std::filesystem::path& tesseract) {
    auto output = tools::run_tool_output(tools::ToolCommand{.program = tesseract, .args = {"--list-langs"}});
    if (!output || output->exit_code != 0) return std::nullopt;
    const std::string& text = output->stdout_bytes;
    const std::size_t line_end = text.find('\n');
    const std::string_view first_line = std::string_view(text).substr(0, line_end);
    const std::size_t open = first_line.find('"');
    const std::size_t close = first_line.rfind('"');
    // Refuses a line without quotes, with a single quote mark (open equals close) or with nothing
    // between the two. Searching for the last quote from the right keeps a path that itself
    // contains one whole.
    if (open == std::string_view::npos || close <= open + 1) return std::nullopt;
    // Slashes at the end are cut off, but a lone "/" stays, so the root folder doesn't turn into
    // an empty path.
    std::string folder(first_line.substr(open + 1, close - open - 1));
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!is_folder(folder)) return std::nullopt;
    return folder;
}

// What --list-langs reported for one program, asked once a session: a
// thread that comes while another asks waits for that answer.
struct ListedFolder {
    // folder is written inside call_once and read only after it, so it needs no lock. answered is
    // atomic because it is read by callers that don't go through call_once and so don't wait.
    std::once_flag asked;
    std::atomic<bool> answered{false};
    std::optional<std::string> folder;
};

// Guards the map alone and is not held while a program runs, so a slow answer from one program
// doesn't hold up lookups for another.
std::mutex listed_mutex;
std::map<std::filesystem::path, std::shared_ptr<ListedFolder>> listed_by_program;

// Hands out shared ownership, so the entry can be used after the lock is given up.
std::shared_ptr<ListedFolder> listed_entry(const std::filesystem::path& tesseract) {
    std::lock_guard lock(listed_mutex);
    auto& entry = listed_by_program[tesseract];
    if (!entry) entry = std::make_shared<ListedFolder>();
    return entry;
}

std::optional<std::string> cached_listed_tessdata_dir(const std::filesystem::path& tesseract) {
    const std::shared_ptr<ListedFolder> entry = listed_entry(tesseract);
    // A query that found no folder is kept as well: call_once counts as done when the function
    // returns, so the program isn't asked again.
    std::call_once(entry->asked, [&] {
        entry->folder = listed_tessdata_dir(tesseract);
        entry->answered = true;
    });
    return entry->folder;
}

// True also when the answer was that there is no folder; it tells only that asking again costs
// nothing. It looks the path up with find, so it adds no entry.
bool listed_tessdata_dir_answered(const std::filesystem::path& tesseract) {
    std::lock_guard lock(listed_mutex);
    const auto found = listed_by_program.find(tesseract);
    return found != listed_by_program.end() && found->second->answered.load();
}

// The folder that needs no asking, if any: the program's own folder when
// eng.traineddata lies there, else $TESSDATA_PREFIX when it names a folder.
std::optional<std::string> tessdata_dir_without_asking(const std::filesystem::path& tesseract) {
    // A bare program name such as "tesseract" has no parent path; the check for empty keeps the
    // data file from being looked up in the current folder.
    const std::filesystem::path folder = tesseract.parent_path();
    if (!folder.empty() && is_file(folder / "eng.traineddata")) return folder.string();

    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') {
        if (is_folder(prefix)) return std::string(prefix);
    }
    return std::nullopt;
}

// Gives a taken slot back however the run ends.
class SlotHold {
public:
    // May block until another run gives its slot back. Copying is deleted because a copy would
    // release the same slot twice.
    explicit SlotHold(TesseractSlots& slots) : m_slots(slots) { m_slots.take(); }
    ~SlotHold() { m_slots.release(); }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;

private:
    TesseractSlots& m_slots;
};

}  // namespace

unsigned processor_count() {
    const unsigned count = platform::logical_processor_count();
    return count == 0 ? 4 : count;
}

TesseractSlots::TesseractSlots(unsigned count) : m_capacity(count), m_free(count) {}

void TesseractSlots::take() {
    std::unique_lock lock(m_mutex);
    // The condition is checked again after each wake-up, so a spurious one, or a slot already
    // taken by another thread, just leads to more waiting.
    m_freed.wait(lock, [this] { return m_free > 0; });
    --m_free;
}

void TesseractSlots::release() {
    {
        std::lock_guard lock(m_mutex);
        // The cap keeps a surplus release from raising the limit above the capacity.
        if (m_free < m_capacity) ++m_free;
    }
    m_freed.notify_one();
}

unsigned TesseractSlots::free_slots() const {
    std::lock_guard lock(m_mutex);
    return m_free;
}

TesseractSlots& tesseract_slots() {
    // A function-local static is initialised once even if several threads arrive together.
    static TesseractSlots slots(processor_count());
    return slots;
}

void release_tesseract_slot() { tesseract_slots().release(); }

// The sources that need no process are tried anew on each call, so they take precedence over a
// cached answer.
std::optional<std::string> find_tessdata_dir(const std::filesystem::path& tesseract) {
    if (auto folder = tessdata_dir_without_asking(tesseract)) return folder;
    return cached_listed_tessdata_dir(tesseract);
}

bool tessdata_dir_at_hand(const std::filesystem::path& tesseract) {
    return tessdata_dir_without_asking(tesseract).has_value() || listed_tessdata_dir_answered(tesseract);
}

tools::ToolCommand tesseract_command(const std::filesystem::path& tiff, const std::filesystem::path& tesseract,
                                     const std::optional<std::string>& language) {
    tools::ToolCommand command{
        .program = tesseract,
        .args = {tiff.string(), "stdout", "--psm", "6"},
        .env = {{"OMP_THREAD_LIMIT", "1"}},
    };
    if (language) {
        command.args.push_back("-l");
        command.args.push_back(*language);
    }
    // Can start the program and wait for it on the first call for a path. Without a folder the
    // option is left out and Tesseract uses its own default.
    if (auto tessdata = find_tessdata_dir(tesseract)) {
        command.args.push_back("--tessdata-dir");
        command.args.push_back(*tessdata);
    }
    return command;
}

// For 3 pages, "A\fB\f" gives "A", "B" and no text; for 2 pages the loop stops after "B", so the
// empty rest behind the last form feed adds nothing.
std::vector<std::optional<std::string>> split_tesseract_pages(std::string_view output, std::size_t pages,
                                                              LineJoin join) {
    const std::string text = utf8::to_valid_utf8(output);
    const std::string_view separator = join == LineJoin::LineFeeds ? "\n" : " ";

    std::vector<std::optional<std::string>> texts;
    texts.reserve(pages);
    std::string_view rest(text);
    bool more = true;
    while (more && texts.size() < pages) {
        const std::size_t feed = rest.find('\f');
        std::string_view piece = rest.substr(0, feed);
        more = feed != std::string_view::npos;
        if (more) rest.remove_prefix(feed + 1);

        std::string joined;
        bool any = false;
        while (true) {
            // Either character ends a line, so "\r\n" yields an extra empty line, which is dropped
            // like other blank ones.
            const std::size_t end = piece.find_first_of("\r\n");
            const std::string_view line = support::trim_unicode(piece.substr(0, end));
            if (!line.empty()) {
                if (any) joined += separator;
                joined += line;
                any = true;
            }
            if (end == std::string_view::npos) break;
            piece.remove_prefix(end + 1);
        }
        texts.push_back(any ? std::optional<std::string>(std::move(joined)) : std::nullopt);
    }
    // Fills up with empty entries when the output held fewer pages, so the caller can match
    // results to pages by index.
    texts.resize(pages);
    return texts;
}

std::vector<std::optional<std::string>> run_tesseract(const std::filesystem::path& tiff,
                                                      const std::filesystem::path& tesseract, std::size_t pages,
                                                      const support::Cancel& cancel,
                                                      const std::optional<std::string>& language, LineJoin join) {
    // Held until the function returns, so the folder query made while building the command runs
    // under this same slot and takes none of its own.
    SlotHold slot(tesseract_slots());
    const tools::ToolCommand command = tesseract_command(tiff, tesseract, language);
    const auto output = tools::run_tool_cancellable(command, cancel);
    // A failed run returns a result of the same length as a good one, with each entry empty.
    if (!output || output->exit_code != 0) return std::vector<std::optional<std::string>>(pages);
    return split_tesseract_pages(output->stdout_bytes, pages, join);
}

}  // namespace qb::subtitles
