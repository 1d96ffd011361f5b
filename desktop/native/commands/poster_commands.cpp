/*
 * Turns a poster address into a data: URL, from memory when it was fetched before and from the
 * network otherwise. The artwork switch comes first, so a cached poster is withheld too while it
 * is off.
 */
#include "desktop/native/commands/poster_commands.h"

#include <optional>
#include <string>

#include "core/metadata/poster_fetch.h"
#include "core/metadata/request_errors.h"

namespace qb::commands {

dispatch::Answered<std::string> get_poster(dispatch::CommandContext& context, const GetPosterArgs& args) {
    state::AppState& state = context.state;
    const std::string& url = args.url;
    if (!state.settings.lock()->show_poster_artwork) {
        return std::unexpected(std::string(metadata::poster_switched_off_text));
    }
    {
        // Held for this block alone: the download below runs unlocked, so two calls for one
        // address may both fetch it.
        auto cache = state.poster_cache.lock();
        if (auto found = cache->find(url); found != cache->end()) return found->second;
    }
    if (auto online = metadata::offline_gate(metadata::poster_offline_label); !online) {
        return std::unexpected(online.error());
    }
    auto data_url = metadata::download_poster(url);
    if (!data_url) return std::unexpected(data_url.error());
    metadata::remember_poster(*state.poster_cache.lock(), url, *data_url);
    return std::move(*data_url);
}

}  // namespace qb::commands
