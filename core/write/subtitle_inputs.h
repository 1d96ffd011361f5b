#pragma once
// The attached text subtitles of a write, made ready for the tool that
// writes them in: each read once more and checked, and, where mkvmerge or
// ffmpeg would read other times than those read and shown, handed over as a
// private copy in the plain layout of its format.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/edits/edit_command_lines.h"

namespace qb::write {

// The inputs to write, owning the private copies made for them: deleted
// when it goes.
class PreparedSubtitleInputs {
public:
    PreparedSubtitleInputs() = default;
    PreparedSubtitleInputs(const PreparedSubtitleInputs&) = delete;
    PreparedSubtitleInputs& operator=(const PreparedSubtitleInputs&) = delete;
    PreparedSubtitleInputs(PreparedSubtitleInputs&& other) noexcept;
    PreparedSubtitleInputs& operator=(PreparedSubtitleInputs&&) = delete;
    ~PreparedSubtitleInputs();

    const std::vector<edits::ExternalSubtitleInput>& inputs() const { return m_inputs; }

    // Where a tool's message names the file of a text input (a private
    // copy), the subtitle the user knows instead.
    std::string readable_message(std::string message) const;

private:
    friend std::expected<PreparedSubtitleInputs, std::string> prepare_subtitle_inputs(
        const std::vector<edits::ExternalSubtitleInput>& inputs);

    std::vector<edits::ExternalSubtitleInput> m_inputs;
    // The private copies made here, deleted with this.
    std::vector<std::filesystem::path> m_copies;
    // Each file a text input is read from, with the subtitle it stands for.
    std::vector<std::pair<std::filesystem::path, std::string>> m_names;
};

// The inputs, their picture subtitles as they are and each text one read
// again: a line the tool would leave out is refused, naming it (one that
// ends before it starts, or for SRT as it starts: "The line “Hello” at 1:05
// of the subtitle file “Film.en.srt” ends before it starts — mkvmerge can't
// write it. …"); a file the reader can't take as it is (not the plain
// layout of its format, or moved earlier than its first lines: mkvmerge
// would drop each cue that begins before the video) is handed over as a
// private copy, its cues before the video starting with it and those that
// would end before it left out. Fails too when a file can't be read or the
// copy can't be written.
std::expected<PreparedSubtitleInputs, std::string> prepare_subtitle_inputs(
    const std::vector<edits::ExternalSubtitleInput>& inputs);

}  // namespace qb::write
