/*
 * Keeps one queue per priority and a count of running tasks, both under one mutex. Each thread in
 * drain takes a task, runs it unlocked and then lowers the count; post and each finished task wake
 * the waiting threads. The pool is done when the queues are empty and the count is 0, since only a
 * running task could still queue more from within.
 */
#include "core/support/task_pool.h"

#include <exception>
#include <system_error>
#include <thread>

namespace qb::support {

TaskPool::TaskPool(std::size_t priorities) : m_waiting(priorities == 0 ? 1 : priorities) {}

void TaskPool::post(std::size_t priority, Task task) {
    {
        std::lock_guard lock(m_mutex);
        // Throws std::out_of_range for a priority with no queue.
        m_waiting.at(priority).push_back(std::move(task));
    }
    m_changed.notify_one();
}

bool TaskPool::take(Task& task) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The search restarts at queue 0 for each task, so an urgent one queued meanwhile goes
        // next.
        for (auto& queue : m_waiting) {
            if (queue.empty()) continue;
            task = std::move(queue.front());
            queue.pop_front();
            // Raised under the lock that removed the task, so no thread sees empty queues and a
            // count of 0 in between.
            ++m_running;
            return true;
        }
        // Nothing waits and nothing runs that could queue more: done.
        if (m_running == 0) {
            m_changed.notify_all();
            return false;
        }
        m_changed.wait(lock);
    }
}

void TaskPool::drain() {
    Task task;
    while (take(task)) {
        std::string fault;
        try {
            task();
        } catch (const std::exception& error) {
            fault = *error.what() != '\0' ? error.what() : "unknown error";
        } catch (...) {
            fault = "unknown error";
        }
        // Frees what the task captured while it still counts as running and the mutex is free, so
        // a destructor may still post.
        task = nullptr;
        {
            std::lock_guard lock(m_mutex);
            --m_running;
            if (!fault.empty()) m_faults.push_back(std::move(fault));
        }
        // Another thread may be waiting for this one's end, or for the task
        // it queued.
        m_changed.notify_all();
    }
}

std::vector<std::string> TaskPool::run(unsigned threads) {
    std::vector<std::thread> started;
    if (threads > 1) {
        started.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            try {
                started.emplace_back([this] { drain(); });
            } catch (const std::system_error&) {
                break;  // the threads already running take this one's share
            }
        }
    }
    if (started.empty()) drain();
    for (auto& thread : started) thread.join();
    std::lock_guard lock(m_mutex);
    return std::move(m_faults);
}

}  // namespace qb::support
