/*
 * Reads and deletes the files the application keeps in its data folder. The log and the history
 * are read whole through one helper, which gives nothing when there is no usable text, and the
 * commands answer that with an empty list. Clearing goes through one delete helper, whose failures
 * come back as text for the page.
 */
#include "desktop/native/commands/data_folder_commands.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <ranges>
#include <string>
#include <system_error>

#include "core/edits/history.h"
#include "core/log/diagnostics_log.h"
#include "core/platform/data_dir.h"
#include "core/platform/os_error.h"
#include "core/support/text_lines.h"
#include "core/utf8/utf8.h"

namespace qb::commands {

namespace {

enum class BadBytes { Refuse, Replace };

// The whole file when it can be read and is UTF-8; with BadBytes::Replace,
// bytes that are not UTF-8 read as U+FFFD instead.
std::optional<std::string> read_utf8_file(const std::optional<std::filesystem::path>& path,
                                          BadBytes bad_bytes = BadBytes::Refuse) {
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    if (!utf8::is_valid_utf8(text)) {
        if (bad_bytes == BadBytes::Refuse) return std::nullopt;
        text = utf8::to_valid_utf8(text);
    }
    return text;
}

dispatch::Answered<void> delete_file(const std::optional<std::filesystem::path>& path, const char* no_folder_text) {
    if (!path) return std::unexpected(no_folder_text);
    // Neither this look nor the removal follows a symbolic link, so a link whose target is gone is
    // still deleted itself.
    std::error_code ec;
    (void)std::filesystem::symlink_status(*path, ec);
    if (ec) return {};
    // remove also returns false, without an error, when the file vanished after the look; that
    // counts as cleared.
    if (!std::filesystem::remove(*path, ec) && ec) return std::unexpected(platform::os_error_text(ec.value()));
    return {};
}

}  // namespace

dispatch::Answered<std::optional<std::string>> get_data_dir(dispatch::CommandContext&) {
    auto folder = platform::app_data_dir();
    if (!folder) return std::nullopt;
    return folder->string();
}

dispatch::Answered<std::vector<std::string>> get_diagnostics_log(dispatch::CommandContext&,
                                                                 const GetDiagnosticsLogArgs& args) {
    const std::size_t wanted = static_cast<std::size_t>(args.max_lines.value_or(default_log_lines));
    std::vector<std::string> lines;
    // A log written by an older version may hold bad bytes; its lines are
    // still worth showing.
    auto text = read_utf8_file(log::diagnostics_log_path(), BadBytes::Replace);
    if (!text) return lines;
    auto all = support::split_text_lines(*text);
    // With 1200 lines and 1000 wanted, the first 200 are skipped. The comparison comes first
    // because the unsigned subtraction would wrap for a log shorter than wanted.
    const std::size_t skip = all.size() > wanted ? all.size() - wanted : 0;
    for (auto line : all | std::views::drop(skip)) lines.push_back(std::string(line));
    return lines;
}

dispatch::Answered<void> clear_diagnostics_log(dispatch::CommandContext&) {
    return delete_file(log::diagnostics_log_path(), "could not determine the app log directory");
}

dispatch::Answered<std::vector<edits::HistoryEntry>> list_history(dispatch::CommandContext&) {
    std::vector<edits::HistoryEntry> entries;
    // Bad bytes are refused here, so a history that is not UTF-8 gives an empty list.
    auto text = read_utf8_file(edits::history_path());
    if (!text) return entries;
    auto records = edits::read_history_text(*text);
    // Records are read in file order, oldest first, so walking backwards puts the newest on top.
    // They are moved out, as the local list is not used again.
    for (auto& record : records | std::views::reverse) entries.push_back(std::move(record));
    return entries;
}

dispatch::Answered<void> clear_history(dispatch::CommandContext&) {
    return delete_file(edits::history_path(), "could not determine the app history directory");
}

}  // namespace qb::commands
