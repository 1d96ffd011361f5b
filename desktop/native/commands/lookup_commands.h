#pragma once
// Two small look-ups of the page: the languages a track may be set to, and
// the size of a file.

#include "core/media/languages.h"
#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

// The 42 known languages in the order the page shows them.
dispatch::Answered<std::vector<media::LanguageOption>> list_languages(dispatch::CommandContext& context);
// The size of `path` in bytes (links followed, folders too), or none when the
// file system can't say.
dispatch::Answered<std::optional<std::uint64_t>> get_file_size(dispatch::CommandContext& context,
                                                               const dispatch::PathArgs& args);

}  // namespace qb::commands
