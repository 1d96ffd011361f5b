#pragma once
// Paths out of a dropped "text/uri-list": local file URIs only, decoded,
// in the order given; comments, blank lines and other schemes are skipped.

#include <string>
#include <string_view>
#include <vector>

namespace qb::shell {

std::vector<std::string> paths_from_uri_list(std::string_view text);

}  // namespace qb::shell
