/*
 * Hands out the indices from 0 to count - 1 through one atomic counter, so a slow item holds up
 * only the thread that has it. run_stage keeps a StageRun on its own stack, lets the started
 * threads drain it, joins them and only then collects the faults they recorded under a mutex. An
 * exception from the work becomes a fault of its item.
 */
#include "core/support/stage_runner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/platform/system_info.h"

namespace qb::support {

unsigned stage_worker_count(unsigned processors) {
    if (processors == 0) return 2;
    // 8 processors give 4 threads; 1 is raised to 2, and 32 are held to 6.
    return std::clamp(processors / 2, 2u, 6u);
}

unsigned stage_worker_count() { return stage_worker_count(platform::logical_processor_count()); }

namespace {

// Holds the work by reference, so both the function and this object must outlive the threads that
// drain it.
class StageRun {
public:
    StageRun(std::size_t count, const std::function<void(std::size_t)>& work) : m_count(count), m_work(work) {}

    // Takes indices from the shared counter until none is left.
    void drain() {
        for (;;) {
            // The counter runs past m_count, once for each thread that finds nothing left: 3 items
            // on 2 threads leave it at 5.
            const std::size_t index = m_next.fetch_add(1);
            if (index >= m_count) return;
            run_one(index);
        }
    }

    void run_one(std::size_t index) {
        try {
            m_work(index);
        } catch (const std::exception& fault) {
            record(index, fault.what());
        } catch (...) {
            record(index, "unknown error");
        }
    }

    std::vector<StageFault> take_faults() {
        std::lock_guard lock(m_faults_mutex);
        return std::move(m_faults);
    }

private:
    void record(std::size_t index, std::string message) {
        if (message.empty()) message = "unknown error";
        std::lock_guard lock(m_faults_mutex);
        m_faults.push_back({index, std::move(message)});
    }

    const std::size_t m_count;
    const std::function<void(std::size_t)>& m_work;
    std::atomic<std::size_t> m_next{0};
    std::mutex m_faults_mutex;
    std::vector<StageFault> m_faults;
};

}  // namespace

StageOutcome run_stage(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& work) {
    StageOutcome outcome;
    if (count == 0) return outcome;
    StageRun run(count, work);
    if (count == 1) {
        run.run_one(0);
        outcome.faults = run.take_faults();
        return outcome;
    }
    const std::size_t wanted = std::min<std::size_t>(count, std::max(workers, 1u));
    std::vector<std::thread> threads;
    // Room is made before a thread exists: a reallocation that threw later would destroy joinable
    // threads, which ends the program.
    threads.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            threads.emplace_back([&run] { run.drain(); });
        } catch (const std::system_error&) {
            break;  // the threads already running take this one's share
        }
    }
    if (threads.empty()) run.drain();
    for (auto& thread : threads) thread.join();
    outcome.threads = static_cast<unsigned>(threads.size());
    outcome.faults = run.take_faults();
    return outcome;
}

}  // namespace qb::support
