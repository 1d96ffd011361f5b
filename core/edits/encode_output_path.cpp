/*
 * Builds an encode's output path from folder, name and container, then steers it away from the
 * source and from files already there.
 */
#include "core/edits/encode_output_path.h"

#include "core/edits/output_names.h"

namespace qb::edits {

std::filesystem::path encode_output_path(const std::filesystem::path& source, const media::RenameProposal& rename,
                                         const std::optional<std::filesystem::path>& destination_folder,
                                         std::string_view container, bool into_library) {
    const std::filesystem::path folder = destination_folder ? *destination_folder : source.parent_path();
    const std::string name =
        rename.apply_rename && !rename.new_filename.empty() ? rename.new_filename : file_name_text(source);
    const std::string stem = split_extension(name).first;
    const std::filesystem::path planned = folder / (stem + "." + std::string(container));
    // The source is avoided before numbering: film.mkv encoded to mkv beside itself becomes "film
    // - edited.mkv", and is numbered only if that is taken.
    return unique_output_path(edited_copy_path(planned, source),
                              into_library ? DuplicateNameStyle::Dashed : DuplicateNameStyle::Parenthesised);
}

}  // namespace qb::edits
