#include "core/media/rename_view.h"

#include <filesystem>
#include <optional>

#include "core/utf8/utf8.h"

namespace qb::media {

namespace {

using nlohmann::json;

template <class Value>
json or_null(const std::optional<Value>& value) {
    return value ? json(*value) : json(nullptr);
}

// The last component of `text` split at any of `separators`, with empty and
// "." components dropped; none when nothing is left or the last is "..".
std::optional<std::string_view> last_component(std::string_view text, std::string_view separators) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (last == "..") return std::nullopt;
    return last;
}

}  // namespace

json rename_candidate_view(const media::RenameCandidate& candidate) {
    json view{
        {"episode_title", or_null(candidate.episode_title)},
        {"overview", candidate.overview},
        {"poster_url", or_null(candidate.poster_url)},
        {"title", candidate.title},
        {"tmdb_id", candidate.tmdb_id},
        {"year", or_null(candidate.year)},
    };
    // Only a title read from the name is marked: a looked-up one has the
    // provider's id.
    if (candidate.from_filename) view["from_filename"] = true;
    return view;
}

json disc_rip_view(const media::DiscRipInfo& info) {
    return json{
        {"disc", or_null(info.disc)},      {"episode", or_null(info.episode)},         {"note", info.note},
        {"part", or_null(info.part)},      {"role", media::disc_role_text(info.role)}, {"season", info.season},
        {"title_index", info.title_index}, {"warning", or_null(info.warning)},
    };
}

json rename_view(const media::RenameProposal& proposal) {
    json candidates = json::array();
    for (const media::RenameCandidate& candidate : proposal.candidates) {
        candidates.push_back(rename_candidate_view(candidate));
    }
    return json{
        {"apply_container_title", proposal.apply_container_title},
        {"apply_rename", proposal.apply_rename},
        {"candidates", std::move(candidates)},
        {"disc_rip", proposal.disc_rip ? disc_rip_view(*proposal.disc_rip) : json(nullptr)},
        {"error", or_null(proposal.error)},
        {"guessed_query", proposal.guessed_query},
        {"media_type", proposal.media_type},
        {"move_to_library", proposal.move_to_library},
        {"new_filename", proposal.new_filename},
        {"original_filename", proposal.original_filename},
        {"provider", or_null(proposal.provider)},
        // The page indexes the candidate list with it.
        {"selected_index", or_null(media::valid_selected_index(proposal))},
        {"year_hint", or_null(proposal.year_hint)},
    };
}

std::string planned_destination_path(std::string_view path, const media::RenameProposal& proposal,
                                     std::string_view output_folder) {
    namespace fs = std::filesystem;
    fs::path folder;
    if (!output_folder.empty()) {
        folder = fs::path(output_folder);
    } else {
        fs::path file(path);
        if (!file.has_filename()) file = file.parent_path();
        folder = file.parent_path();
    }

    const std::string_view current_name = last_component(path, "/").value_or("");
    std::string_view name = current_name;
    if (proposal.apply_rename && !proposal.new_filename.empty() &&
        proposal.new_filename != proposal.original_filename) {
        // A typed name may carry folders in front, written either way; only
        // its last part names the file, and one that names no file (".",
        // "..") must not turn the folder itself, or its parent, into the
        // destination.
        name = last_component(proposal.new_filename, "/\\").value_or(current_name);
        if (is_stemless_name(name)) name = current_name;
    }
    return utf8::to_valid_utf8((folder / fs::path(name)).native());
}

bool is_stemless_name(std::string_view name) { return name.empty() || name.rfind('.') == 0; }

}  // namespace qb::media
