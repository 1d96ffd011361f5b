#include "core/tools/tool_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/log/diagnostics_log.h"

namespace qb::tools {

namespace {

struct ToolsDirCell {
    std::once_flag once;
    std::optional<std::filesystem::path> dir;
};

ToolsDirCell& tools_dir_cell() {
    static ToolsDirCell cell;
    return cell;
}

// Reads the tools folder; a never-set folder reads as none, and reading seals
// it so a late set can't change what the table was resolved against.
std::optional<std::filesystem::path> app_tools_dir() {
    auto& cell = tools_dir_cell();
    std::call_once(cell.once, [] {});
    return cell.dir;
}

bool is_runnable_file(const std::filesystem::path& candidate) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return false;
    return ::access(candidate.c_str(), X_OK) == 0;
}

// True when every component of `dir` leads `path`.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty()) continue;  // a trailing "/" adds an empty component
        if (p == path.end() || *p != *d) return false;
    }
    return true;
}

constexpr const char* tool_names[] = {"ffmpeg", "ffprobe", "mkvmerge", "mkvextract", "mkvpropedit", "tesseract"};

std::optional<std::filesystem::path>* field(ToolPaths& paths, std::size_t i) {
    switch (i) {
    case 0: return &paths.ffmpeg;
    case 1: return &paths.ffprobe;
    case 2: return &paths.mkvmerge;
    case 3: return &paths.mkvextract;
    case 4: return &paths.mkvpropedit;
    default: return &paths.tesseract;
    }
}

}  // namespace

void set_app_tools_dir(std::optional<std::filesystem::path> dir) {
    auto& cell = tools_dir_cell();
    std::call_once(cell.once, [&] { cell.dir = std::move(dir); });
}

std::optional<std::filesystem::path> find_tool(const std::string& name, const ToolSearch& search) {
    if (search.tools_dir) {
        auto candidate = *search.tools_dir / name;
        if (is_runnable_file(candidate)) return candidate;
    }
    if (!search.path_env) return std::nullopt;
    std::string_view rest{*search.path_env};
    while (true) {
        auto colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        // An empty entry would mean the current folder: never search that.
        if (!folder.empty()) {
            auto candidate = std::filesystem::path{folder} / name;
            if (is_runnable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

ToolPaths resolve_tool_paths(const ToolSearch& search) {
    ToolPaths paths;
    for (std::size_t i = 0; i < std::size(tool_names); ++i) {
        *field(paths, i) = find_tool(tool_names[i], search);
    }
    return paths;
}

std::vector<std::string> tool_resolution_lines(const ToolPaths& paths,
                                               const std::optional<std::filesystem::path>& tools_dir) {
    std::vector<std::string> lines;
    ToolPaths copy = paths;
    for (std::size_t i = 0; i < std::size(tool_names); ++i) {
        const auto& found = *field(copy, i);
        std::string line = std::string("resolved ") + tool_names[i];
        if (!found) {
            lines.push_back(line + " -> not found");
            continue;
        }
        const char* source = "PATH";
        if (tools_dir) {
            source =
                lies_inside(*found, *tools_dir) ? "bundled" : "PATH \xE2\x80\x94 EXPECTED IN BUNDLE, check packaging";
        }
        lines.push_back(line + " [" + source + "] -> " + found->string());
    }
    return lines;
}

ToolPaths tool_paths() {
    // Resolved again only when $PATH is not the one the table was made for:
    // the application never changes it, so it resolves (and logs) once; a
    // process that puts another folder first sees the tools found there.
    static std::mutex mutex;
    static bool resolved = false;
    static std::optional<std::string> resolved_for;
    static ToolPaths table;
    std::optional<std::string> path_env;
    if (const char* path = std::getenv("PATH")) path_env = path;
    std::lock_guard lock(mutex);
    if (!resolved || resolved_for != path_env) {
        ToolSearch search;
        search.tools_dir = app_tools_dir();
        search.path_env = path_env;
        table = resolve_tool_paths(search);
        for (const auto& line : tool_resolution_lines(table, search.tools_dir)) log::log_line(log::Level::Info, line);
        resolved = true;
        resolved_for = std::move(path_env);
    }
    return table;
}

}  // namespace qb::tools
