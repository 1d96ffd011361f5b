/*
 * Answers two read-only questions for the page, which languages exist and how big a file is,
 * without touching the session.
 */
#include "desktop/native/commands/lookup_commands.h"

#include <sys/stat.h>

#include <string>

#include "core/media/languages.h"

namespace qb::commands {

dispatch::Answered<std::vector<media::LanguageOption>> list_languages(dispatch::CommandContext&) {
    return std::vector<media::LanguageOption>(media::language_options.begin(), media::language_options.end());
}

dispatch::Answered<std::optional<std::uint64_t>> get_file_size(dispatch::CommandContext&,
                                                               const dispatch::PathArgs& args) {
    struct stat info {};
    const std::string& path = args.path;
    // A NUL inside the path would end the C string early, so "a\0b" would be measured as "a".
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace qb::commands
