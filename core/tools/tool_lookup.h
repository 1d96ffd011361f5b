#pragma once
// Finding the six external tools once per process (once per $PATH): the
// application's own tools folder first, then PATH.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qb::tools {

struct ToolPaths {
    std::optional<std::filesystem::path> ffmpeg;
    std::optional<std::filesystem::path> ffprobe;
    std::optional<std::filesystem::path> mkvmerge;
    std::optional<std::filesystem::path> mkvextract;
    std::optional<std::filesystem::path> mkvpropedit;
    std::optional<std::filesystem::path> tesseract;

    bool operator==(const ToolPaths&) const = default;
};

// Sets the application's tools folder, once: the first call wins, later calls
// are ignored. `none` means the set-up hook fell back to PATH.
void set_app_tools_dir(std::optional<std::filesystem::path> dir);

// Where to look: the tools folder (if any) and the PATH text (if set).
struct ToolSearch {
    std::optional<std::filesystem::path> tools_dir;
    std::optional<std::string> path_env;
};

// The search for one tool: tools_dir/name, then each PATH folder in order
// (split on ":", empty entries skipped). A candidate must be a regular file
// (links followed) that we may execute.
std::optional<std::filesystem::path> find_tool(const std::string& name, const ToolSearch& search);

// All six tools under one search, without logging.
ToolPaths resolve_tool_paths(const ToolSearch& search);

// The six "resolved …" log lines' texts for a table, in tool order.
std::vector<std::string> tool_resolution_lines(const ToolPaths& paths,
                                               const std::optional<std::filesystem::path>& tools_dir);

// The process's table: the first call resolves it from the tools folder and
// $PATH and logs the six lines; a later call resolves and logs again only if
// $PATH changed since. Every call returns a copy. Thread-safe.
ToolPaths tool_paths();

}  // namespace qb::tools
