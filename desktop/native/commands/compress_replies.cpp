/*
 * Turns computed values into command replies: texts become a JSON array, and a result passes on
 * its value or its error.
 */
#include "desktop/native/commands/compress_replies.h"

namespace qb::commands {

nlohmann::json json_string_list(const std::vector<std::string>& texts) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& text : texts) list.push_back(text);
    return list;
}

dispatch::CommandResult respond_json_result(std::expected<nlohmann::json, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(*result);
}

}  // namespace qb::commands
