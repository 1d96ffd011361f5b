#pragma once
// Files that tools are writing for us, sent to disk while the tool runs: the
// flush that must come before such a file is placed then finds little left
// to write, where it would otherwise wait for the whole file after the tool
// has ended (a third of a second for 250 MB here, most of it the disk's own
// flush, which only a flush can start). Sending pages early changes nothing
// of what is on disk at any moment that matters: the file is still flushed
// in full before it is placed.
//
// One thread of this module does the writing, so that neither the tool's
// runner nor the tool ever waits for the disk on a noted file's account.

#include <filesystem>

namespace qb::tools {

// Notes the file open as `fd` (known as `path`) until end_write_behind; the
// descriptor is duplicated, so the caller's may close. While it is noted,
// its dirty pages are sent to disk every few tens of milliseconds, and it is
// flushed each time some tens of megabytes more have been written to it.
void start_write_behind(const std::filesystem::path& path, int fd);
// Forgets the file noted under `path`; nothing when none is. A write already
// under way for it may still finish after this returns.
void end_write_behind(const std::filesystem::path& path);
// The error (an errno value) that a flush of the file noted under `path` met
// while it was written behind; 0 when none did, or none is noted. The
// kernel reports a failed write-out of a file's pages to one flush only:
// once this module's flush has met it, the final flush of the file finds
// nothing wrong, so whoever places the file must ask here too.
int write_behind_error(const std::filesystem::path& path);

}  // namespace qb::tools
