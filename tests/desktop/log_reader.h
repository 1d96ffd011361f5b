#pragma once
// Reading this test process's diagnostics.log (the shared test main gives
// every test process its own data folder).

#include <filesystem>
#include <string>
#include <vector>

#include "core/log/diagnostics_log.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::test {

// The messages of the log, in order, without time and level; the level is
// kept in front as "LEVEL message".
inline std::vector<std::string> log_messages(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    std::string text = read_file(log);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // "[2026-01-01 00:00:00.000Z] LEVEL message"
        auto close = line.find("] ");
        if (close != std::string::npos) {
            std::string rest = line.substr(close + 2);
            auto level_end = rest.find(' ');
            std::string level = rest.substr(0, level_end);
            auto message_start = rest.find_first_not_of(' ', level_end);
            lines.push_back(level + " " + (message_start == std::string::npos ? "" : rest.substr(message_start)));
        }
        start = end + 1;
    }
    return lines;
}

inline std::vector<std::string> log_messages() {
    auto path = log::diagnostics_log_path();
    return path ? log_messages(*path) : std::vector<std::string>{};
}

inline void clear_log() {
    if (auto path = log::diagnostics_log_path()) {
        std::error_code ec;
        std::filesystem::remove(*path, ec);
    }
}

}  // namespace qb::test
