#include "core/media/rename_view.h"

#include <filesystem>
#include <optional>

#include "core/utf8/utf8.h"

namespace qb::media {

namespace {

using nlohmann::json;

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

json rename_candidate_view(const media::RenameCandidate& candidate) { return support::json_value(candidate); }

json disc_rip_view(const media::DiscRipInfo& info) { return support::json_value(info); }

json rename_view(const media::RenameProposal& proposal) { return support::json_value(proposal); }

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
