#pragma once
// Poster artwork for the page as data: URLs, from the two image hosts only,
// with the last results kept in memory (AppState's poster_cache).

#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

struct GetPosterArgs {
    std::string url;
};

// "url": the candidate's poster address. The data: URL, or why not.
dispatch::Answered<std::string> get_poster(dispatch::CommandContext& context, const GetPosterArgs& args);

}  // namespace qb::commands
