/*
 * Keeps an optional tool table under a mutex and hands out copies.
 */
#include "core/tools/tool_paths_override.h"

#include <utility>

namespace qb::tools {

void ToolPathsOverride::set(std::optional<ToolPaths> tools) {
    std::lock_guard lock(m_mutex);
    m_tools = std::move(tools);
}

ToolPaths ToolPathsOverride::current() const {
    {
        std::lock_guard lock(m_mutex);
        if (m_tools) return *m_tools;
    }
    // Runs after the lock is released, so a slow lookup doesn't hold up set().
    return tool_paths();
}

}  // namespace qb::tools
