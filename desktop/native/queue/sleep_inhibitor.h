#pragma once
// Keeping the computer awake while the queue writes: a logind inhibitor lock
// ("sleep:idle", mode "block") taken on the system bus for the run and let go
// by closing its descriptor. Without logind the run goes on without it and
// one WARN line says so.

#include <string>
#include <string_view>

namespace qb::queue {

// What the page shows when the lock can't be had.
inline constexpr std::string_view may_sleep_text =
    "The computer may go to sleep while the queue runs \xE2\x80\x94 QuillBarrow couldn't ask the system (logind) to "
    "stay awake. Change the power settings if the queue is long.";

class SleepInhibitor {
public:
    // Asks logind for the lock; `why` is shown by tools that list inhibitors.
    static SleepInhibitor take(const std::string& why);
    SleepInhibitor(SleepInhibitor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    SleepInhibitor& operator=(SleepInhibitor&&) = delete;
    SleepInhibitor(const SleepInhibitor&) = delete;
    ~SleepInhibitor() { release(); }

    bool held() const { return m_fd >= 0; }
    void release();

private:
    explicit SleepInhibitor(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace qb::queue
