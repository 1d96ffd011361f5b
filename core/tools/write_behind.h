#pragma once
// Files that tools are writing for us, whose pages are sent to disk while a
// tool runs: the flush that must come before such a file is placed then
// finds little left to write, where it would otherwise wait for the whole
// file after the tool has ended (half a second for 250 MB on a plain disk).
// Sending pages early changes nothing of what is on disk at any moment that
// matters: the file is still flushed in full before it is placed.

#include <filesystem>

namespace qb::tools {

// Notes the file open as `fd` (known as `path`) until end_write_behind; the
// descriptor is duplicated, so the caller's may close.
void start_write_behind(const std::filesystem::path& path, int fd);
// Forgets the file noted under `path`; nothing when none is.
void end_write_behind(const std::filesystem::path& path);
// Starts the writing out of the dirty pages of every file this thread noted,
// without waiting for it to finish. The tool runner calls it while a tool
// runs.
void write_behind_now();

}  // namespace qb::tools
