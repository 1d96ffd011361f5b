#include "desktop/native/commands/subtitle_commands.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "core/classify/language_hints.h"
#include "core/edits/subtitle_files.h"
#include "core/subtitles/ocr_languages.h"
#include "core/subtitles/picture_to_text.h"
#include "core/subtitles/srt_writer.h"
#include "core/subtitles/text_formats.h"
#include "core/support/file_bytes.h"
#include "core/support/temp_file.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/state/external_subtitles.h"
#include "desktop/native/state/track_choices.h"

namespace qb::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view still_being_read_text = "This file is still being read.";

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// What the conversion needs of the file, copied out of the session table.
struct ConversionSource {
    media::SubtitleTrack track{};
};

std::expected<ConversionSource, std::string> conversion_source(state::AppState& state, const std::string& path,
                                                               std::int64_t track_index) {
    auto files = state.files.lock();
    state::SessionFile* file = state::find_session_file(*files, path);
    if (file == nullptr) return refuse(state::unknown_file_text);
    if (file->still_scanning) return refuse(still_being_read_text);
    const media::SubtitleTrack* found = media::find_subtitle_track(file->probed, track_index);
    if (found == nullptr) return refuse("no subtitle track with that index");
    if (found->is_external) return refuse("Only a track inside the file can be converted.");
    if (state::has_superseded_choice(*file, track_index)) return refuse("This track has already been replaced.");
    return ConversionSource{.track = *found};
}

// The SRT file of a conversion: deleted unless it was handed to the session.
class ConvertedFile {
public:
    explicit ConvertedFile(fs::path path) : m_path(std::move(path)) {}
    ~ConvertedFile() {
        if (m_kept) return;
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
    ConvertedFile(const ConvertedFile&) = delete;
    ConvertedFile& operator=(const ConvertedFile&) = delete;

    const fs::path& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    fs::path m_path;
    bool m_kept = false;
};

}  // namespace

dispatch::CommandResult readable_subtitle_languages(dispatch::CommandContext&) {
    return nlohmann::json(subtitles::readable_subtitle_languages(tools::tool_paths()));
}

void send_convert_progress(shell::Channel& channel, std::uint64_t done, std::uint64_t total) {
    (void)channel.send(nlohmann::json{{"done", done}, {"total", total}});
}

dispatch::CommandResult add_external_subtitle_file(dispatch::CommandContext& context) {
    state::AppState& state = context.state;
    const std::string& path = context.args.text("path");
    const std::string& subtitle_path = context.args.text("subtitlePath");
    if (auto queued = state::ensure_not_queued(state, path); !queued) return std::unexpected(queued.error());

    std::error_code error;
    const fs::file_status status = fs::status(subtitle_path, error);
    if (error || !fs::exists(status) || fs::is_directory(status)) return refuse("no such file: " + subtitle_path);
    const std::string file_name = fs::path(subtitle_path).filename().string();
    const std::string name = file_name.empty() ? subtitle_path : file_name;
    // A pipe or a device would be read for ever; a text file beyond any real
    // subtitle would only fill the memory. (A VobSub pair's picture file is
    // large by nature; the pair's lookup takes plain files only.)
    if (!edits::find_vobsub_pair(subtitle_path)) {
        // A plain file that can't be opened is still attached, without cues.
        const auto size = support::regular_file_size(subtitle_path);
        if (!size && size.error() == support::not_a_regular_file_text) {
            return refuse("not a regular file: " + subtitle_path);
        }
        if (size && *size > subtitles::max_text_subtitle_bytes) {
            return refuse(name + " is larger than " + std::string(subtitles::max_text_subtitle_size_text) +
                          " \u2014 too large for a text subtitle, so it was not attached.");
        }
    }
    const std::string language = classify::language_from_filename(subtitle_path);
    const state::PlanSettings plan = state::plan_settings(state);

    // Look the video up, read the file with the table free (OCR of a VobSub
    // pair takes seconds), then look again: the file may have gone or be
    // scanned afresh meanwhile.
    std::int64_t index = 0;
    std::int64_t duration_ms = 0;
    {
        auto files = state.files.lock();
        const state::SessionFile* file = state::find_session_file(*files, path);
        if (file == nullptr) return refuse(state::unknown_file_text);
        if (file->still_scanning) return refuse(state::still_scanning_text);
        index = state::next_external_track_index(*file);
        duration_ms = file->probed.duration_ms;
    }
    state::AttachedSubtitle attached =
        state::read_attached_subtitle(subtitle_path, index, name, language, duration_ms, false);

    auto files = state.files.lock();
    state::SessionFile* file = state::find_session_file(*files, path);
    if (file == nullptr) return refuse(state::unknown_file_text);
    if (file->still_scanning) return refuse(state::still_scanning_text);
    state::append_attached_subtitle(*file, std::move(attached), plan.preferred_language, plan.options);
    return nlohmann::json{{"tracks", state::session_tracks_view(*file)}};
}

dispatch::CommandResult convert_subtitle_to_text(dispatch::CommandContext& context) {
    state::AppState& state = context.state;
    const std::string& path = context.args.text("path");
    const std::int64_t track_index = context.args.signed_integer("trackIndex");
    const std::shared_ptr<shell::Channel>& channel = context.args.channel("onProgress");
    if (auto queued = state::ensure_not_queued(state, path); !queued) return std::unexpected(queued.error());

    auto source = conversion_source(state, path, track_index);
    if (!source) return std::unexpected(source.error());

    const auto cues = subtitles::picture_track_to_text(
        path, source->track, tools::tool_paths(),
        [&state, &path] {
            auto files = state.files.lock();
            return !files->contains(path);
        },
        [&channel](subtitles::ConvertProgress progress) {
            if (channel) send_convert_progress(*channel, progress.done, progress.total);
        });
    if (!cues) return std::unexpected(cues.error());
    if (cues->empty()) return refuse("No text could be read from this track.");

    ConvertedFile srt(support::secure_temp_path(".srt"));
    if (auto written = support::write_file_bytes(srt.path(), subtitles::write_srt(*cues)); !written) {
        return refuse("could not write the text subtitles: " + written.error());
    }
    if (auto queued = state::ensure_not_queued(state, path); !queued) return std::unexpected(queued.error());
    const state::PlanSettings plan = state::plan_settings(state);

    auto files = state.files.lock();
    state::SessionFile* file = state::find_session_file(*files, path);
    if (file == nullptr) return refuse("The file was removed while its subtitles were being read.");
    // Scanned afresh meanwhile: the scan's result would drop the new track.
    if (file->still_scanning) return refuse(still_being_read_text);
    if (state::has_superseded_choice(*file, track_index)) return refuse("This track has already been replaced.");
    const std::int64_t new_index = state::replace_with_converted_track(*file, source->track, srt.path().string(),
                                                                      plan.preferred_language, plan.options);
    srt.keep();
    return nlohmann::json{
        {"lines", cues->size()}, {"track_index", new_index}, {"tracks", state::session_tracks_view(*file)}};
}

}  // namespace qb::commands
