/*
 * The separator goes before its phrase: of three phrases, index 1 gets ", " and index 2, the last,
 * " and ".
 */
#include "core/support/human_list.h"

namespace qb::support {

std::string join_human_list(std::span<const std::string> phrases) {
    std::string text;
    for (std::size_t index = 0; index < phrases.size(); ++index) {
        if (index > 0) text += index + 1 == phrases.size() ? " and " : ", ";
        text += phrases[index];
    }
    return text;
}

}  // namespace qb::support
