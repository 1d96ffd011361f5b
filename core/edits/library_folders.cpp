/*
 * Works out the path of the folder a video belongs in, or a sentence saying why it gets none.
 * library_folder_destination checks for a picked title, a library folder and, where the template
 * uses it, a season. It then has folder_segments render the template, one next_folder_segment call
 * per name, and joins the names to the library path. The result is only text; no folder is made
 * here.
 */
#include "core/edits/library_folders.h"

#include "core/support/unicode_text.h"

namespace qb::edits {

namespace {

constexpr std::string_view no_title_note = "No title is picked, so it isn't moved into the library.";
constexpr std::string_view no_season_note = "Its season isn't known, so it isn't moved into the library.";
constexpr std::string_view no_folder_name_note =
    "The folder template makes no folder name, so it isn't moved into the library.";

std::string no_library_folder_note(std::string_view label) {
    return "No " + std::string(label) + " folder is set in Settings, so it isn't moved into the library.";
}

}  // namespace

std::optional<std::string> next_folder_segment(std::string_view folder_template, std::size_t& position,
                                               const naming::TemplateValues& values) {
    while (position <= folder_template.size()) {
        std::size_t end = folder_template.find_first_of("/\\", position);
        if (end == std::string_view::npos) end = folder_template.size();
        const std::string_view piece = folder_template.substr(position, end - position);
        // After the last piece this is one past the size, which ends the loop and makes later
        // calls return none.
        position = end + 1;
        // The template is cut before it is rendered, so a slash in a value makes no extra level:
        // the title "Face/Off" reaches sanitise_filename in one piece.
        std::string name = naming::sanitise_filename(naming::render_naming_template(piece, values));
        if (!name.empty()) return name;
    }
    return std::nullopt;
}

std::vector<std::string> folder_segments(std::string_view folder_template, const naming::TemplateValues& values) {
    std::vector<std::string> names;
    std::size_t position = 0;
    while (auto name = next_folder_segment(folder_template, position, values)) names.push_back(std::move(*name));
    return names;
}

std::expected<std::string, std::string> library_folder_destination(const media::RenameProposal& proposal,
                                                                   const LibraryLayout& layout) {
    // A title must be picked.
    const media::RenameCandidate* picked = media::selected_candidate(proposal);
    if (!picked) return std::unexpected(std::string(no_title_note));
    const media::RenameCandidate& candidate = *picked;

    // Only the exact kind "tv" is a TV show.
    const bool tv = candidate.media_type == "tv";
    const std::string_view label = tv ? "TV shows" : "Movies";
    const std::string_view folder_template = tv ? layout.tv_folder_template : layout.movie_folder_template;

    // The library folder must be set.
    const std::string_view library =
        support::trim_unicode(tv ? layout.tv_library_folder : layout.movies_library_folder);
    // The setting was trimmed, so one made of blanks alone counts as not set.
    if (library.empty()) return std::unexpected(no_library_folder_note(label));

    // A TV folder that names the season needs one.
    if (tv && !proposal.season &&
        (folder_template.find("{season}") != std::string_view::npos ||
         folder_template.find("{se}") != std::string_view::npos)) {
        // A template with neither placeholder goes on without a season, and a movie never stops
        // here.
        return std::unexpected(std::string(no_season_note));
    }

    // The folder names from the template.
    const naming::TemplateValues values{
        .title = candidate.title,
        .year = candidate.year,
        .season = proposal.season,
        .episode = proposal.episode,
        .episode_title = candidate.episode_title,
    };
    const std::vector<std::string> names = folder_segments(folder_template, values);
    if (names.empty()) return std::unexpected(std::string(no_folder_name_note));

    // Each name one more component of the library folder.
    std::string path(library);
    for (const std::string& name : names) {
        // "/media/tv" with "Show" and "Season 1" gives "/media/tv/Show/Season 1". A library folder
        // that already ends in a slash gets no second one.
        if (!path.ends_with('/')) path += '/';
        path += name;
    }
    return path;
}

}  // namespace qb::edits
