/*
 * Pulls one subtitle track out of a media file by running mkvextract or ffmpeg as a child process.
 * The extraction functions check which tools are present, build the argument list and pass it to
 * one shared runner, which turns the tool's exit into success or an error text. Matroska sources
 * go to mkvextract when MKVToolNix is complete, and text and image tracks otherwise go through
 * ffmpeg. VobSub takes its own path because it yields two files with one stem. A failed extraction
 * has its output files removed before the error is returned, so callers clean up only after
 * success.
 */
#include "core/subtitles/track_extraction.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/log/diagnostics_log.h"
#include "core/media/media_probe.h"
#include "core/subtitles/file_checks.h"
#include "core/support/temp_file.h"
#include "core/support/unicode_case.h"
#include "core/tools/tool_exit.h"
#include "core/tools/tool_runner.h"
#include "core/utf8/utf8.h"

namespace qb::subtitles {

namespace {

namespace fs = std::filesystem;

enum class Extractor { Mkvextract, Ffmpeg };

// The lines of mkvextract's output that begin with `prefix` ("Error:",
// "Warning:"), joined with LF. mkvextract reports on stdout, not stderr.
std::string lines_starting_with(std::string_view output, std::string_view prefix) {
    // With the prefix "Warning:", the output "Warning: a\r\nProgress\nWarning: b" gives "Warning:
    // a\nWarning: b".
    std::string found;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        // A last line without a line feed still counts; start then becomes size + 1, which ends
        // the loop.
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(prefix)) {
            if (!found.empty()) found.push_back('\n');
            found.append(line);
        }
        start = end + 1;
    }
    // Tool output may hold any bytes, such as file names in another encoding, so the result is
    // made valid before it reaches a log or an error text.
    return utf8::to_valid_utf8(found);
}

// Runs one extractor and judges its exit by the tool's own table: mkvextract
// may finish with warnings, ffmpeg only succeeds with 0, and a run we killed
// on cancel always fails. The error is the tool's error output as UTF-8,
// untrimmed; mkvextract's own "Error:" lines stand in for an empty error
// output.
std::expected<void, std::string> run_extractor(Extractor extractor, const fs::path& program,
                                               std::vector<std::string> args, const support::Cancel& cancel) {
    const tools::ToolCommand command{.program = program, .args = std::move(args)};
    const auto output = tools::run_tool_cancellable(command, cancel);
    if (!output) return std::unexpected(output.error());
    const bool mkvextract = extractor == Extractor::Mkvextract;
    // The exit table is picked by a fixed tool name, not by the program path, so the verdict
    // doesn't depend on what the configured binary is called.
    switch (tools::exit_meaning(mkvextract ? fs::path("mkvextract") : fs::path("ffmpeg"), *output)) {
    case tools::ExitMeaning::Success: return {};
    case tools::ExitMeaning::SuccessWithWarnings:
        log::log_line(log::Level::Warn,
                      "mkvextract finished with warnings: " + lines_starting_with(output->stdout_bytes, "Warning:"));
        return {};
    case tools::ExitMeaning::Failure: break;
    }
    // A death by signal is reported ahead of the error output, which may be empty or cut short
    // then.
    if (auto killed = tools::killed_by_signal_text(program, *output)) return std::unexpected(std::move(*killed));
    std::string error = utf8::to_valid_utf8(output->stderr_bytes);
    // Output that is only white space counts as empty here. After a cancel the stdout lines are
    // not searched, so the error may stay empty.
    if (mkvextract && !output->killed_by_us && error.find_first_not_of(" \t\r\n") == std::string::npos) {
        error = lines_starting_with(output->stdout_bytes, "Error:");
    }
    return std::unexpected(std::move(error));
}

// The track argument of mkvextract, number and output path in one: track 2 and /tmp/a.srt give
// "2:/tmp/a.srt".
std::string track_target(std::int64_t track_index, const fs::path& destination) {
    return std::to_string(track_index) + ":" + destination.string();
}

// Reserves a private .idx file and the .sub beside it, both created
// exclusively, so that nobody else can have placed either name first.
std::pair<fs::path, fs::path> reserve_vobsub_pair() {
    for (int attempt = 0;; ++attempt) {
        fs::path idx = support::secure_temp_path(".idx");
        fs::path sub = fs::path(idx).replace_extension("sub");
        const int fd = ::open(sub.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return {idx, sub};
        }
        if (errno != EEXIST || attempt >= 16) return {idx, sub};
        // The .sub name is taken, so this .idx is given up and the next round draws a fresh stem;
        // the two names must differ in extension only.
        remove_quietly(idx);
    }
}

bool is_non_empty_file(const fs::path& path) {
    std::error_code ec;
    // On an error file_size returns the largest value of its type, which is above 0, so the error
    // code has to be tested after it.
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

}  // namespace

// An absolute path starts with a slash, so a tool can't read a file named "-a.mkv" as an option or
// "x:y.mkv" as a protocol. If the path can't be made absolute, it is returned as given.
fs::path tool_source_path(const fs::path& source) {
    std::error_code ec;
    auto absolute = fs::absolute(source, ec);
    return ec ? source : absolute;
}

// Long codec names match by substring, the short "ass", "ssa" and "vtt" only as the whole name, in
// any letter case. Whatever matches nothing, an empty name included, becomes "srt".
std::string_view subtitle_file_extension(std::string_view codec) {
    const std::string name = support::to_ascii_lower(codec);
    if (name.find("substationalpha") != std::string::npos || name == "ass" || name == "ssa" ||
        name.find("advanced sub") != std::string::npos) {
        return "ass";
    }
    if (name.find("webvtt") != std::string::npos || name == "vtt") return "vtt";
    return "srt";
}

// All three programs must be present, although only mkvextract is run here; a true result is what
// makes dereferencing tools.mkvextract valid below.
bool has_mkvtoolnix(const tools::ToolPaths& tools) { return tools.mkvmerge && tools.mkvextract && tools.mkvpropedit; }

bool has_ffmpeg(const tools::ToolPaths& tools) { return tools.ffmpeg && tools.ffprobe; }

std::expected<fs::path, std::string> extract_subtitle_track(const fs::path& source, const media::SubtitleTrack& track,
                                                            const fs::path& destination, const support::Cancel& cancel,
                                                            const tools::ToolPaths& tools) {
    const std::string input = tool_source_path(source).string();
    const std::string index = std::to_string(track.track_index);
    std::expected<void, std::string> result;
    if (media::is_matroska_path(source) && has_mkvtoolnix(tools)) {
        result = run_extractor(Extractor::Mkvextract, *tools.mkvextract,
                               {input, "tracks", track_target(track.track_index, destination)}, cancel);
    } else if (has_ffmpeg(tools)) {
        std::vector<std::string> args = {"-y", "-i", input, "-map", "0:" + index};
        // Image subtitles are copied as they are, since ffmpeg can't turn pictures into a text
        // format.
        if (track.is_image_based) {
            args.insert(args.end(), {"-c", "copy"});
        } else {
            const auto extension = subtitle_file_extension(track.codec);
            // Text is encoded to the format that subtitle_file_extension names, the same function
            // that picks the temporary file's suffix, so content and extension agree.
            args.insert(args.end(), {"-c:s", extension == "ass" ? "ass" : extension == "vtt" ? "webvtt" : "srt"});
        }
        args.push_back(destination.string());
        result = run_extractor(Extractor::Ffmpeg, *tools.ffmpeg, std::move(args), cancel);
    } else {
        result = std::unexpected(std::string(no_extractor_error));
    }
    if (!result) {
        // A failed or cancelled run may leave a partial file, and the caller gets no path to
        // delete it by.
        remove_quietly(destination);
        return std::unexpected(std::move(result.error()));
    }
    return destination;
}

std::expected<fs::path, std::string> extract_track_to_temp(const fs::path& source, const media::SubtitleTrack& track,
                                                           const support::Cancel& cancel,
                                                           const tools::ToolPaths& tools) {
    // The suffix matters beyond the name: ffmpeg chooses the output container from it.
    const std::string suffix = track.is_image_based ? ".sup" : "." + std::string(subtitle_file_extension(track.codec));
    return extract_subtitle_track(source, track, support::secure_temp_path(suffix), cancel, tools);
}

bool is_vobsub_codec(std::string_view codec) {
    const std::string lower = support::to_ascii_lower(codec);
    return lower == "vobsub" || lower == "dvd_subtitle" || lower == "s_vobsub";
}

// Returns the .idx path only; the .sub lies beside it under the same stem, and the caller has both
// to delete. Every source needs MKVToolNix, and one that isn't Matroska needs ffmpeg as well. Both
// checks come before any file is reserved, so those early returns have nothing to remove.
std::expected<fs::path, std::string> extract_vobsub_pair(const fs::path& source, const media::SubtitleTrack& track,
                                                         const support::Cancel& cancel, const tools::ToolPaths& tools) {
    // ffmpeg can't write an .idx: it would leave the .idx empty and write the
    // .sub in another format. mkvextract is the only writer of the pair.
    if (!has_mkvtoolnix(tools)) {
        return std::unexpected(std::string(has_ffmpeg(tools) ? vobsub_needs_mkvtoolnix_error : no_extractor_error));
    }
    const bool matroska = media::is_matroska_path(source);
    if (!matroska && !has_ffmpeg(tools)) return std::unexpected(std::string(no_extractor_error));

    const auto [idx, sub] = reserve_vobsub_pair();
    const auto fail = [&](std::string error) -> std::expected<fs::path, std::string> {
        remove_quietly(sub);
        remove_quietly(idx);
        return std::unexpected(std::move(error));
    };
    const std::string input = tool_source_path(source).string();

    std::expected<void, std::string> result;
    if (matroska) {
        result = run_extractor(Extractor::Mkvextract, *tools.mkvextract,
                               {input, "tracks", track_target(track.track_index, idx)}, cancel);
    } else {
        // Another container: copy the stream into a temporary Matroska file
        // first, where it is track 0.
        const fs::path remux = support::secure_temp_path(".mkv");
        result = run_extractor(
            Extractor::Ffmpeg, *tools.ffmpeg,
            {"-y", "-i", input, "-map", "0:" + std::to_string(track.track_index), "-c", "copy", remux.string()},
            cancel);
        if (result) {
            result = run_extractor(Extractor::Mkvextract, *tools.mkvextract,
                                   {remux.string(), "tracks", track_target(0, idx)}, cancel);
        }
        // The copy is dropped whether or not either step worked, before the result is judged.
        remove_quietly(remux);
    }
    if (!result) return fail(std::move(result.error()));
    // A finished run, perhaps with warnings, doesn't prove that the pair was written. The .idx was
    // reserved beforehand, so its mere existence says nothing and its size is tested.
    if (!is_non_empty_file(idx) || !names_regular_file(sub)) {
        return fail(std::string(vobsub_pair_missing_error));
    }
    return idx;
}

}  // namespace qb::subtitles
