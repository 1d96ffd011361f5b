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

#include <memory>

namespace qb::tools {

struct NotedFile;

// A file noted for writing behind, for as long as this lives: its dirty
// pages are sent to disk every few tens of milliseconds, and it is flushed
// each time some tens of megabytes more have been written to it. Whoever
// places the file asks this for the error those flushes met: the kernel
// reports a failed write-out of a file's pages to one flush only, so once
// this module's flush has met it, the final flush of the file finds nothing
// wrong.
class WrittenBehind {
public:
    // Notes nothing; its error is 0.
    WrittenBehind() = default;
    // Notes the file open as `fd`; the descriptor is duplicated, so the
    // caller's may close. Where it can't be duplicated, nothing is noted.
    static WrittenBehind start(int fd);

    WrittenBehind(WrittenBehind&&) noexcept = default;
    WrittenBehind& operator=(WrittenBehind&& other) noexcept;
    WrittenBehind(const WrittenBehind&) = delete;
    WrittenBehind& operator=(const WrittenBehind&) = delete;
    ~WrittenBehind() { end(); }

    // The error (an errno value) that a flush of the file met while it was
    // written behind; 0 when none did, or nothing is noted.
    int error() const;
    // Stops noting it (as its end does). A write already under way for it
    // may still finish after this returns; its error is kept.
    void end();

private:
    explicit WrittenBehind(std::shared_ptr<NotedFile> file) : m_file(std::move(file)) {}
    std::shared_ptr<NotedFile> m_file{};
    bool m_noted = false;
};

}  // namespace qb::tools
