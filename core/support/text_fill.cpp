/*
 * Copies the template in one left-to-right pass, appending the next value at each hole; braces
 * inside a value are never searched, so they can't become holes.
 */
#include "core/support/text_fill.h"

namespace qb::support {

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = values.begin();
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::size_t hole = pattern.find("{}", at);
        // Without a hole or a value left, the rest from `at` is copied unchanged below.
        if (hole == std::string_view::npos || next == values.end()) break;
        out.append(pattern.substr(at, hole - at));
        out.append(*next++);
        at = hole + 2;
    }
    out.append(pattern.substr(at));
    return out;
}

}  // namespace qb::support
