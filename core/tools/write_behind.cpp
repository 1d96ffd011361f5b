#include "core/tools/write_behind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/support/file_io.h"

namespace qb::tools {

namespace {

// How often a noted file's new pages are sent to disk.
constexpr auto write_behind_interval = std::chrono::milliseconds(50);
// How much more of a noted file is written between two flushes of it. On a
// virtual disk the host only writes out what a flush asks for, so the pages
// sent early would otherwise still wait there for the final flush.
constexpr off_t flush_step = off_t{32} << 20;

}  // namespace

// A noted file. Its writing out and the questions about it take `busy`, so
// that an error met by a flush under way is known to whoever asks next.
struct NotedFile {
    explicit NotedFile(support::UniqueFd descriptor) : fd(std::move(descriptor)) {}
    const support::UniqueFd fd;
    std::mutex busy;
    // The file's size at its last flush.
    off_t flushed_to = 0;
    // The first error a flush of it met.
    int error = 0;
};

namespace {

class WriteBehind {
public:
    static WriteBehind& instance() {
        static WriteBehind one;
        return one;
    }

    void note(const std::shared_ptr<NotedFile>& file) {
        std::lock_guard lock(m_mutex);
        m_files.push_back(file);
        if (!m_thread.joinable()) m_thread = std::jthread([this](const std::stop_token& stop) { run(stop); });
        m_wake.notify_one();
    }

    void forget(const std::shared_ptr<NotedFile>& file) {
        std::lock_guard lock(m_mutex);
        std::erase(m_files, file);
    }

private:
    void run(const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        // A stop (at exit) ends the loop even with files still noted.
        while (m_wake.wait(lock, stop, [this] { return !m_files.empty(); }) && !stop.stop_requested()) {
            const std::vector<std::shared_ptr<NotedFile>> files = m_files;
            // The disk is waited for without the lock: noting and forgetting
            // never wait for it.
            lock.unlock();
            for (const auto& file : files) write_out(*file);
            lock.lock();
            m_wake.wait_for(lock, stop, write_behind_interval, [] { return false; });
        }
    }

    static void write_out(NotedFile& file) {
        std::lock_guard busy(file.busy);
        const int fd = file.fd.get();
        struct stat info {};
        if (::fstat(fd, &info) != 0) return;
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        if (info.st_size - file.flushed_to < flush_step) return;
        if (::fdatasync(fd) == 0) {
            file.flushed_to = info.st_size;
        } else if (file.error == 0) {
            file.error = errno;
        }
    }

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::vector<std::shared_ptr<NotedFile>> m_files;
    // Last, so that it is stopped and joined before the members it reads go.
    std::jthread m_thread;
};

}  // namespace

WrittenBehind WrittenBehind::start(int fd) {
    support::UniqueFd own{::fcntl(fd, F_DUPFD_CLOEXEC, 3)};
    if (!own) return {};
    WrittenBehind noted(std::make_shared<NotedFile>(std::move(own)));
    noted.m_noted = true;
    WriteBehind::instance().note(noted.m_file);
    return noted;
}

WrittenBehind& WrittenBehind::operator=(WrittenBehind&& other) noexcept {
    if (this != &other) {
        end();
        m_file = std::move(other.m_file);
        m_noted = other.m_noted;
        other.m_noted = false;
    }
    return *this;
}

int WrittenBehind::error() const {
    if (!m_file) return 0;
    std::lock_guard busy(m_file->busy);
    return m_file->error;
}

void WrittenBehind::end() {
    if (!m_file || !m_noted) return;
    m_noted = false;
    WriteBehind::instance().forget(m_file);
}

}  // namespace qb::tools
