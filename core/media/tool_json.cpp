/*
 * Runs a command-line tool and turns its standard output into a JSON value, or into an error text
 * for the user. The exit is judged first, so a failed run is reported by its exit and stderr, and
 * its output is not parsed. Parse errors are reworded, with the line and column counted here from
 * the library's byte position.
 */
#include "core/media/tool_json.h"

#include <cstdint>

#include "core/support/json_reader.h"
#include "core/tools/tool_exit.h"
#include "core/utf8/utf8.h"

namespace qb::media {

std::expected<nlohmann::json, std::string> run_tool_json(const std::filesystem::path& tool,
                                                         const std::vector<std::string>& args,
                                                         const support::Cancel& cancel) {
    tools::ToolCommand command;
    command.program = tool;
    command.args = args;
    std::expected<tools::ToolOutput, std::string> output = tools::run_tool_cancellable(command, cancel);
    if (!output) return std::unexpected(output.error());
    // Only a clean exit counts: identification that warns is not trusted.
    if (tools::exit_meaning(tool, *output) != tools::ExitMeaning::Success) {
        return std::unexpected(tool_exit_error(tool, *output));
    }
    return parse_tool_json(output->stdout_bytes);
}

std::expected<nlohmann::json, std::string> parse_tool_json(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        // The library's message reads "[json.exception.parse_error.101] parse
        // error at line L, column C: <description>"; we say it our way.
        std::string message = error.what();
        std::string description = message;
        // The first colon and space end the library's position prefix; later ones belong to the
        // description and stay. A message without one is used whole.
        if (std::size_t colon = message.find(": "); colon != std::string::npos) {
            description = message.substr(colon + 2);
        }
        std::size_t line = 1;
        std::size_t column = 0;
        const std::size_t end = std::min<std::size_t>(error.byte, text.size());
        for (std::size_t i = 0; i < end; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return std::unexpected(description + " at line " + std::to_string(line) + " column " + std::to_string(column));
    } catch (const nlohmann::json::out_of_range&) {
        // A number beyond a double ("1e400"): the system's own reader finds
        // it again and names its place.
        const auto again = support::parse_json(text);
        // Falls back to the bare message, without a place, when the second reader accepts the
        // text.
        return std::unexpected(again ? std::string(number_out_of_range_error) : again.error().text());
    }
}

std::string tool_exit_error(const std::filesystem::path& tool, const tools::ToolOutput& output) {
    std::string how = output.term_signal ? tools::describe_exit(output)
                                         : "Some(" + std::to_string(static_cast<std::int32_t>(output.exit_code)) + ")";
    return tool.string() + " exited with " + how + ": " + utf8::to_valid_utf8(output.stderr_bytes);
}

}  // namespace qb::media
