/*
 * Turns a path, an error or a run's counts into notification text, reading no queue state and
 * taking no lock, so the runner calls it after letting go of the queue.
 */
#include "desktop/native/queue/queue_notices.h"

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/support/text_fill.h"
#include "core/support/text_lines.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::queue {

namespace {

constexpr std::size_t longest_line = 140;

// The first `count` characters (not bytes) of valid UTF-8, or none when the
// text is not longer than that.
std::optional<std::string_view> first_characters(std::string_view text, std::size_t count) {
    const std::string_view first = support::first_code_points(text, count);
    // The result is a prefix, so equal byte sizes mean nothing was cut: a line of exactly 140
    // characters gets no ellipsis.
    if (first.size() == text.size()) return std::nullopt;
    return first;
}

}  // namespace

std::string failure_notice_body(const std::string& path, const std::optional<std::string>& error) {
    const std::filesystem::path file(path);
    std::string name = file.has_filename() ? utf8::to_valid_utf8(file.filename().string()) : path;

    // Must outlive the views `text`, `line` and `cut`, which all point into it.
    const std::string valid = error ? utf8::to_valid_utf8(*error) : std::string();
    std::string_view text = support::trim_ascii_blanks(valid);
    if (text.empty()) text = "It couldn't be written.";
    std::string_view line = text.substr(0, text.find('\n'));
    // Drops the first half of a CRLF break: "Disk full\r\nRetry" gives "Disk full".
    if (text.find('\n') != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    std::string shown(line);
    if (const auto cut = first_characters(line, longest_line)) {
        // Trimmed again because the cut may fall just after a space; the ellipsis comes on top of
        // the 140 characters.
        shown = std::string(support::trim_ascii_blanks(*cut)) + "\xE2\x80\xA6";
    }
    return support::fill_values("{}: {}", name, shown);
}

std::string queue_finished_body(std::uint32_t written, std::uint32_t failed, std::uint32_t stopped,
                                finish::FinishAction action, std::uint64_t seconds) {
    std::vector<std::string> parts;
    if (written > 0) {
        parts.push_back(
            support::fill_values("{} written", support::fill_values(written == 1 ? "{} file" : "{} files", written)));
    } else {
        // Zero written is still stated, while zero failed or stopped is left out: 0, 2, 0 gives
        // "No files written, 2 failed."
        parts.emplace_back("No files written");
    }
    if (failed > 0) parts.push_back(support::fill_values("{} failed", failed));
    if (stopped > 0) parts.push_back(support::fill_values("{} stopped", stopped));
    std::string body;
    for (const auto& part : parts) {
        if (!body.empty()) body += ", ";
        body += part;
    }
    body += ".";
    // Any other action adds no sentence; `seconds` is only shown here, and the caller starts the
    // countdown.
    if (action == finish::FinishAction::Sleep) {
        body += support::fill_values(" Going to sleep in {} seconds. Open QuillBarrow to cancel.", seconds);
    } else if (action == finish::FinishAction::Shutdown) {
        body += support::fill_values(" Shutting down in {} seconds. Open QuillBarrow to cancel.", seconds);
    }
    return body;
}

}  // namespace qb::queue
