#pragma once
// Helpers of the tests that write edits with the real tools: sources copied
// into a scratch folder, and what the written files hold, read back with
// mkvmerge and ffprobe.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/edits/file_edits.h"
#include "core/media/media_probe.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::edits::tool_checks {

namespace fs = std::filesystem;

inline tools::ToolPaths real_tools() {
    const char* path = std::getenv("PATH");
    return tools::resolve_tool_paths({.path_env = path ? std::optional<std::string>(path) : std::nullopt});
}

// A copy of a fixture in `folder` under `name`.
inline fs::path copy_fixture(const fs::path& fixture, const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const fs::path target = folder / name;
    fs::copy_file(fixture, target, fs::copy_options::overwrite_existing);
    return target;
}

inline nlohmann::json run_json(const fs::path& program, std::vector<std::string> args) {
    auto output = tools::run_tool_output({.program = program, .args = std::move(args)});
    if (!output || output->exit_code > 1) return nlohmann::json();
    return nlohmann::json::parse(output->stdout_bytes, nullptr, false);
}

// mkvmerge's identification of a file.
inline nlohmann::json identify(const fs::path& file) { return run_json(*real_tools().mkvmerge, {"-J", file.string()}); }

// ffprobe's streams and format.
inline nlohmann::json ffprobe(const fs::path& file) {
    return run_json(*real_tools().ffprobe,
                    {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", file.string()});
}

inline std::string container_title(const fs::path& file) {
    const auto info = identify(file);
    return info["container"]["properties"].value("title", std::string());
}

// The start of the first packet of the n-th subtitle stream that holds text
// or a picture (MP4 text tracks fill gaps with empty two-byte samples), in ms.
inline std::optional<std::int64_t> first_subtitle_ms(const fs::path& file, int n) {
    auto output =
        tools::run_tool_output({.program = *real_tools().ffprobe,
                                .args = {"-v", "error", "-select_streams", "s:" + std::to_string(n), "-show_entries",
                                         "packet=pts_time,size", "-of", "csv=p=0", file.string()}});
    if (!output || output->exit_code != 0) return std::nullopt;
    std::size_t start = 0;
    const std::string& text = output->stdout_bytes;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos || std::stoll(line.substr(comma + 1)) <= 2) continue;
        return static_cast<std::int64_t>(std::stod(line.substr(0, comma)) * 1000 + 0.5);
    }
    return std::nullopt;
}

// Plans and writes one request; the plan is checked to be of `kind`.
inline ApplyOutcome plan_and_apply(const EditRequest& request, std::optional<ApplyKind> kind = std::nullopt) {
    auto plan = plan_file_edits(request, real_tools());
    if (!plan) return {.ending = WriteEnding::Failed, .message = "plan: " + plan.error()};
    if (kind && plan->kind != *kind) return {.ending = WriteEnding::Failed, .message = "unexpected plan kind"};
    return apply_file_edits(request, *plan);
}

// Every name in a folder, sorted.
inline std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qb::edits::tool_checks
