#pragma once
// The folder inside the Movies or TV shows library that a written video is
// filed into, or the one sentence that says why it stays where it is.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/rename_proposal.h"
#include "core/naming/file_names.h"

namespace qb::edits {

// The library settings and the folder templates of the active preset's
// layout (see `naming::naming_templates`).
struct LibraryLayout {
    std::string movies_library_folder;
    std::string tv_library_folder;
    std::string movie_folder_template;
    std::string tv_folder_template;

    bool operator==(const LibraryLayout&) const = default;
};

// The folder path, or (as the unexpected value) the library note. Reads the
// proposal's selected candidate (kind, title, year, episode title) and the
// season and episode of its title guess. Pure.
std::expected<std::string, std::string> library_folder_destination(const media::RenameProposal& proposal,
                                                                   const LibraryLayout& layout);

// The folder names a folder template makes, in order: the template is cut
// at every "/" and "\", each piece rendered and sanitised, empty results
// skipped.
std::vector<std::string> folder_segments(std::string_view folder_template, const naming::TemplateValues& values);

// The next folder name from `position` on (which moves past the pieces it
// uses), or none when the template has no more.
std::optional<std::string> next_folder_segment(std::string_view folder_template, std::size_t& position,
                                               const naming::TemplateValues& values);

}  // namespace qb::edits
