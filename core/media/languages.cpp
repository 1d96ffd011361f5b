#include "core/media/languages.h"

namespace qb::media {

std::optional<LanguageOption> find_language(std::string_view code) {
    for (const auto& option : language_options) {
        if (option.code == code) return option;
    }
    return std::nullopt;
}

std::string_view language_display_name(std::string_view code) {
    const auto option = find_language(code);
    return option ? option->name : code;
}

}  // namespace qb::media
