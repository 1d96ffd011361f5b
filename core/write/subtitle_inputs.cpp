#include "core/write/subtitle_inputs.h"

#include <system_error>
#include <utility>

#include "core/edits/output_names.h"
#include "core/subtitles/normalized_text.h"
#include "core/subtitles/subtitle_files.h"
#include "core/subtitles/subtitle_text_file.h"
#include "core/subtitles/text_formats.h"
#include "core/support/file_bytes.h"
#include "core/support/temp_file.h"
#include "core/utf8/utf8.h"

namespace qb::write {

namespace fs = std::filesystem;

namespace {

// How the user knows the subtitle: the file they attached, else the track
// (an edited copy or a converted text, the session's own file).
std::string subject_of(const edits::ExternalSubtitleInput& input) {
    if (!input.attached_path.empty())
        return "the subtitle file \u201c" + edits::file_name_text(input.attached_path) + "\u201d";
    return "the subtitle track \u201c" + input.name + "\u201d";
}

// "1:05" — minutes and seconds, as the subtitle editor lists its lines.
std::string editor_time(std::int64_t ms) {
    const std::int64_t seconds = ms < 0 ? 0 : ms / 1000;
    std::string out = std::to_string(seconds / 60) + ":";
    if (seconds % 60 < 10) out.push_back('0');
    return out + std::to_string(seconds % 60);
}

// The line's first text line, cut after 40 characters.
std::string line_words(const std::string& text) {
    std::string_view first = std::string_view(text).substr(0, text.find('\n'));
    constexpr std::size_t most = 40;
    std::size_t count = 0;
    for (const utf8::CodePoint c : utf8::code_points(first)) {
        if (++count > most) return std::string(first.substr(0, c.offset)) + "\u2026";
    }
    return std::string(first);
}

// The line the tool would leave out, as the user is to be told it; none
// when every line can be written.
std::optional<std::string> unwritable_line(const subtitles::TextSubtitleReading& reading,
                                           const edits::ExternalSubtitleInput& input) {
    for (const media::SubtitleCue& cue : reading.cues) {
        const bool no_length = reading.format == subtitles::SubtitleFormat::Srt && cue.end_ms == cue.start_ms;
        if (cue.end_ms >= cue.start_ms && !no_length) continue;
        return "The line \u201c" + line_words(cue.text) + "\u201d at " + editor_time(cue.start_ms) + " of " +
               subject_of(input) + (no_length ? " ends as it starts" : " ends before it starts") +
               " \u2014 mkvmerge can't write it. Correct its times in the file, or delete the line in the subtitle "
               "editor, then Apply again.";
    }
    return std::nullopt;
}

}  // namespace

PreparedSubtitleInputs::PreparedSubtitleInputs(PreparedSubtitleInputs&& other) noexcept
    : m_inputs(std::move(other.m_inputs)),
      m_copies(std::exchange(other.m_copies, {})),
      m_names(std::move(other.m_names)) {}

PreparedSubtitleInputs::~PreparedSubtitleInputs() {
    for (const auto& copy : m_copies) {
        std::error_code ignored;
        fs::remove(copy, ignored);
    }
}

std::string PreparedSubtitleInputs::readable_message(std::string message) const {
    for (const auto& [copy, name] : m_names) {
        for (const std::string& spelling : {"'" + copy.string() + "'", copy.string()}) {
            for (std::size_t at = message.find(spelling); at != std::string::npos; at = message.find(spelling, at)) {
                message.replace(at, spelling.size(), name);
                at += name.size();
            }
        }
    }
    return message;
}

std::expected<PreparedSubtitleInputs, std::string> prepare_subtitle_inputs(
    const std::vector<edits::ExternalSubtitleInput>& inputs) {
    PreparedSubtitleInputs prepared;
    for (edits::ExternalSubtitleInput input : inputs) {
        if (subtitles::is_picture_subtitle_file(input.path)) {
            prepared.m_inputs.push_back(std::move(input));
            continue;
        }
        auto bytes = support::read_file_bytes(input.path, subtitles::max_text_subtitle_bytes);
        if (!bytes) return std::unexpected("could not read " + subject_of(input) + ": " + bytes.error());
        const subtitles::TextSubtitleReading reading = subtitles::read_text_subtitle(*bytes, input.path);
        if (auto line = unwritable_line(reading, input)) return std::unexpected(std::move(*line));

        prepared.m_names.emplace_back(input.path, subject_of(input));
        // An edited copy with every line deleted is written as it is.
        if (!reading.clean_copy) {
            prepared.m_inputs.push_back(std::move(input));
            continue;
        }
        // mkvmerge's --sync moves the cues to the millisecond; a cue that
        // would begin before the video is what it can't take.
        const std::int64_t earliest = input.sync_offset_ms < 0 ? -input.sync_offset_ms : 0;
        std::string text = earliest > 0
                               ? subtitles::normalized_subtitle_text(reading.format, *reading.clean_copy, earliest)
                               : *reading.clean_copy;
        if (text != *bytes) {
            const fs::path copy = support::secure_temp_path(subtitles::clean_copy_extension(reading.format));
            prepared.m_copies.push_back(copy);
            if (auto written = support::write_file_bytes(copy, text); !written) {
                return std::unexpected("could not make a copy of " + subject_of(input) +
                                       " to write: " + written.error());
            }
            prepared.m_names.emplace_back(copy, subject_of(input));
            input.path = copy.string();
        }
        prepared.m_inputs.push_back(std::move(input));
    }
    return prepared;
}

}  // namespace qb::write
