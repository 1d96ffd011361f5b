#pragma once
// Poster artwork for the page as data: URLs, from the two image hosts only,
// with the last results kept in memory (AppState's poster_cache).

#include "desktop/native/dispatch/command.h"

namespace qb::commands {

// "url": the candidate's poster address. The data: URL, or why not.
dispatch::CommandResult get_poster(dispatch::CommandContext& context);

}  // namespace qb::commands
