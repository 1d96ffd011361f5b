#include "desktop/native/commands/lookup_commands.h"

#include <sys/stat.h>

#include <string>

#include "core/media/languages.h"

namespace qb::commands {

dispatch::CommandResult list_languages(dispatch::CommandContext&) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& language : media::language_options) {
        // "code" sorts before "name", so the page gets them in that order.
        list.push_back({{"code", std::string(language.code)}, {"name", std::string(language.name)}});
    }
    return list;
}

dispatch::CommandResult get_file_size(dispatch::CommandContext&, const dispatch::PathArgs& args) {
    struct stat info {};
    const std::string& path = args.path;
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) return nlohmann::json(nullptr);
    return nlohmann::json(static_cast<std::uint64_t>(info.st_size));
}

}  // namespace qb::commands
