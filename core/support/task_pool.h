#pragma once
// Runs tasks that may queue further tasks on a few threads, the most urgent
// waiting task first, and returns once none is waiting and none runs. A
// pipeline whose items move from step to step on their own (a file's probe
// queues its reading, which needs nothing of the other files) keeps every
// thread busy this way, where a stage per step would wait at each end for
// its slowest item.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qb::support {

class TaskPool {
public:
    using Task = std::function<void()>;

    // `priorities` levels; 0 is the most urgent.
    explicit TaskPool(std::size_t priorities);
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues a task, also from inside a running one. Tasks of one priority
    // start in the order they were queued; a lower number always starts
    // before a higher one that waits with it.
    void post(std::size_t priority, Task task);

    // Runs what is queued, and what that queues, on `threads` threads (0 or
    // 1: on the calling thread alone, which otherwise only waits), until no
    // task waits and none runs. A task that throws is recorded (its text, or
    // "unknown error") and its thread goes on with the next. A thread that
    // can't be started leaves its share to the others; with none started
    // the calling thread does the work. Returns the recorded faults in the
    // order they happened.
    std::vector<std::string> run(unsigned threads);

private:
    // Takes the next task, waiting while others run that may queue more;
    // false once the pool is drained.
    bool take(Task& task);
    void drain();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::deque<Task>> m_waiting;
    std::size_t m_running = 0;
    std::vector<std::string> m_faults;
};

}  // namespace qb::support
