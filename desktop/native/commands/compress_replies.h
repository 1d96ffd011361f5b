#pragma once
// The small reply helpers of the compress commands.

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/native/dispatch/command.h"

namespace qb::commands {

// A JSON array of the texts, in order.
nlohmann::json json_string_list(const std::vector<std::string>& texts);

// The reply of a command that computed a JSON value or an error text.
dispatch::CommandResult respond_json_result(std::expected<nlohmann::json, std::string> result);

}  // namespace qb::commands
