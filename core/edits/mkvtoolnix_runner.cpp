/*
 * Runs one tool command and reduces the outcome to success or a message for the user.
 * run_mkvtoolnix takes the program first and its arguments after it, and passes mkvmerge's
 * arguments through a temporary JSON file when one of them starts with "@". After the run it
 * removes that file and judges the exit. A tool killed by a signal gets its own message; for other
 * failures tool_failure_message picks the most telling text from the output.
 */
#include "core/edits/mkvtoolnix_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/platform/os_error.h"
#include "core/support/file_io.h"
#include "core/support/json_writer.h"
#include "core/support/path_parts.h"
#include "core/support/temp_file.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/tools/tool_exit.h"
#include "core/tools/tool_runner.h"
#include "core/utf8/utf8.h"

namespace qb::edits {

namespace {

// ffmpeg's error lines kept for the message: the last ones say what failed.
constexpr std::size_t ffmpeg_lines_kept = 3;

// Letter case and extension don't count, so "FFmpeg.exe" matches too.
bool is_ffmpeg_program(std::string_view program) {
    return support::to_ascii_lower(support::path_stem(program)) == "ffmpeg";
}

// The output cut at every CR and every LF, each piece trimmed.
std::vector<std::string> output_pieces(std::string_view bytes) {
    const std::string text = utf8::to_valid_utf8(bytes);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Runs one step past the last character so that text without a closing line break still gives
    // a piece. A CR LF pair leaves an empty piece between its two halves.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            pieces.emplace_back(support::trim_unicode(std::string_view(text).substr(start, i - start)));
            start = i + 1;
        }
    }
    return pieces;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Drops a leading "file.ext: " (the shortest run ending in a dot, two to
// five letters or digits, a colon and a blank).
std::string_view without_file_prefix(std::string_view text) {
    for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
        std::size_t end = dot + 1;
        while (end < text.size() && is_ascii_alnum(text[end])) ++end;
        const std::size_t run = end - dot - 1;
        // "film.mkv: No space" becomes "No space". In "a.b.mkv: x" the run after the first dot is
        // only "b", so the search moves on and matches at ".mkv". "v1.2: x" stays whole, as one
        // digit is too short.
        if (run >= 2 && run <= 5 && text.substr(end, 2) == ": ") return text.substr(end + 2);
    }
    return text;
}

// The last non-empty lines of ffmpeg's stderr.
std::string last_lines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            const auto line = support::trim_unicode(text.substr(start, i - start));
            if (!line.empty()) lines.push_back(line);
            start = i + 1;
        }
    }
    std::string kept;
    // With five lines and a count of 3 this starts at index 2. The comparison comes first because
    // the subtraction would wrap round when there are fewer lines than the count.
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        if (!kept.empty()) kept += '\n';
        kept += lines[i];
    }
    return kept;
}

// The options file: a JSON array of every argument after the program.
std::expected<std::filesystem::path, std::string> write_options_file(const std::vector<std::string>& args) {
    std::string json = "[";
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i > 1) json += ',';
        support::append_json_string(json, args[i]);
    }
    json += ']';
    const auto path = support::secure_temp_path(".json");
    // There is no O_CREAT, so the file must already exist when secure_temp_path returns.
    // O_NOFOLLOW makes the open fail if a symbolic link is in its place.
    support::UniqueFd fd{::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW)};
    // Each failure goes through here, so the file is closed and deleted before the error is
    // returned. On success the file stays, and the caller has to delete it.
    auto fail = [&](std::string error) -> std::expected<std::filesystem::path, std::string> {
        fd.reset();
        ::unlink(path.c_str());
        return std::unexpected("couldn't write mkvmerge's options: " + error);
    };
    if (!fd) return fail(platform::last_os_error_text());
    if (auto written = support::write_all(fd.get(), json); !written) return fail(written.error());
    // Some write errors show up only on closing, and mkvmerge must not be started on an incomplete
    // file.
    if (auto closed = fd.close(); !closed) return fail(closed.error());
    return path;
}

}  // namespace

bool is_mkvmerge_program(std::string_view program) {
    const std::string_view name = support::last_component(program);
    if (name.empty() || name == "." || name == "..") return false;
    const std::string_view stem = support::path_stem(name);
    // "mkvmerge.exe" and "MKVMERGE" match; "mkvmerge-old" fails on its length.
    return stem.size() == 8 && utf8::is_valid_utf8(stem) && support::to_ascii_lower(stem) == "mkvmerge";
}

// Tries the sources from most to least specific: the damaged-file text, marked messages on stdout,
// stderr, the last useful line of stdout, and a fixed text when all of those are empty.
std::string tool_failure_message(std::string_view stdout_bytes, std::string_view stderr_bytes, bool is_ffmpeg) {
    const auto pieces = output_pieces(stdout_bytes);
    for (const auto& piece : pieces) {
        if (piece.find("Error in the Matroska file structure") != std::string::npos) {
            return std::string(damaged_file_text);
        }
    }

    std::vector<std::string> messages;
    // The outer loop goes over the markers, so errors come before warnings whatever order the tool
    // printed them in.
    for (std::string_view marker : {"Error:", "Warning:"}) {
        for (const auto& piece : pieces) {
            const std::size_t at = piece.find(marker);
            if (at == std::string::npos) continue;
            std::string_view text = support::trim_unicode(std::string_view(piece).substr(at + marker.size()));
            text = support::trim_unicode(without_file_prefix(text));
            // A text already collected is left out, even when it was printed once as an error and
            // once as a warning.
            if (text.empty() || std::find(messages.begin(), messages.end(), text) != messages.end()) continue;
            messages.emplace_back(text);
        }
    }
    // Two messages at most are shown: from two errors and a warning, only the errors.
    if (!messages.empty()) return messages.size() == 1 ? messages[0] : messages[0] + " " + messages[1];

    const std::string errors = utf8::to_valid_utf8(stderr_bytes);
    const std::string_view trimmed = support::trim_unicode(errors);
    if (!trimmed.empty()) return is_ffmpeg ? last_lines(trimmed, ffmpeg_lines_kept) : std::string(trimmed);

    // Searches from the end, passing over blank pieces and progress reports, for the last thing
    // the tool said.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (!it->empty() && !it->starts_with("Progress")) return *it;
    }
    return std::string(silent_failure_text);
}

ToolRunResult run_mkvtoolnix(const std::vector<std::string>& args, const support::Cancel& cancel,
                             const std::function<void()>& on_started) {
    // The lines below read the first argument and step past it, which needs at least one.
    if (args.empty()) return {.ok = false, .message = std::string(silent_failure_text)};
    tools::ToolCommand command{.program = args.front()};
    std::optional<std::filesystem::path> options_file;
    // mkvmerge takes an argument starting with "@" as the name of an options file, so an input
    // called "@home.mkv" would be misread on the command line.
    const bool needs_options_file =
        is_mkvmerge_program(args.front()) &&
        std::any_of(args.begin() + 1, args.end(), [](const std::string& arg) { return arg.starts_with('@'); });
    if (needs_options_file) {
        auto written = write_options_file(args);
        if (!written) return {.ok = false, .message = written.error()};
        options_file = *written;
        // The whole argument list is replaced by this one, since the file holds all the arguments.
        command.args = {"@" + written->string()};
    } else {
        command.args.assign(args.begin() + 1, args.end());
    }

    auto output = tools::run_tool(command, {.cancel = cancel, .on_started = on_started});
    // The tool reads the file while it runs, so it can go only now. Doing it before the result is
    // looked at covers each return below.
    if (options_file) ::unlink(options_file->c_str());
    if (!output) return {.ok = false, .message = output.error()};
    // Warnings fail the write too: the user is shown them and nothing half
    // right is kept.
    if (tools::exit_meaning(command.program, *output) == tools::ExitMeaning::Success) return {.ok = true};
    // What a killed tool printed last (often "The changes are written to
    // the file.") says nothing about how far it got.
    if (auto killed = tools::killed_by_signal_text(command.program, *output)) {
        return {.ok = false, .message = std::move(*killed)};
    }
    return {
        .ok = false,
        .message = tool_failure_message(output->stdout_bytes, output->stderr_bytes, is_ffmpeg_program(args.front()))};
}

}  // namespace qb::edits
