#pragma once
// The page served until the real page's assets are compiled in: one small
// HTML document at "/" that says the app is starting.

#include <optional>
#include <string_view>

#include "desktop/native/shell/bridge_server.h"

namespace qb::shell {

std::optional<Asset> placeholder_asset(std::string_view path);

}  // namespace qb::shell
