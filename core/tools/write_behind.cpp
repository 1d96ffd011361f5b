#include "core/tools/write_behind.h"

#include <fcntl.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "core/support/file_io.h"

namespace qb::tools {

namespace {

struct Noted {
    support::UniqueFd fd;
    // Only the thread that noted the file writes it behind: the one that
    // runs the tool writing it.
    std::thread::id owner;
};

std::mutex noted_mutex;
std::atomic<std::size_t> noted_count{0};
std::map<std::filesystem::path, Noted>& noted() {
    static std::map<std::filesystem::path, Noted> files;
    return files;
}

}  // namespace

void start_write_behind(const std::filesystem::path& path, int fd) {
    support::UniqueFd own{::fcntl(fd, F_DUPFD_CLOEXEC, 3)};
    if (!own) return;
    std::lock_guard lock(noted_mutex);
    noted().insert_or_assign(path, Noted{std::move(own), std::this_thread::get_id()});
    noted_count = noted().size();
}

void end_write_behind(const std::filesystem::path& path) {
    if (noted_count.load() == 0) return;
    std::lock_guard lock(noted_mutex);
    noted().erase(path);
    noted_count = noted().size();
}

void write_behind_now() {
    if (noted_count.load() == 0) return;
    // A run never waits for another thread's writing behind: it tries again
    // at its next turn.
    std::unique_lock lock(noted_mutex, std::try_to_lock);
    if (!lock) return;
    const auto self = std::this_thread::get_id();
    for (const auto& [path, file] : noted()) {
        if (file.owner == self) (void)::sync_file_range(file.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

}  // namespace qb::tools
