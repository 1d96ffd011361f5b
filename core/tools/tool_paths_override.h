#pragma once
// A tool table that may be set in place of the process's for one user of the
// tools (the tests hand the queue and the sample test tools of their own).

#include <mutex>
#include <optional>

#include "core/tools/tool_lookup.h"

namespace qb::tools {

// Thread-safe.
class ToolPathsOverride {
public:
    // Sets the table; none: the process's again.
    void set(std::optional<ToolPaths> tools);
    // The table set, or else tool_paths().
    ToolPaths current() const;

private:
    mutable std::mutex m_mutex;
    std::optional<ToolPaths> m_tools;
};

}  // namespace qb::tools
