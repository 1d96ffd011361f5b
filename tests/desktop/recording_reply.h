/*
 * Each answer form fills one field of an Answer, which record() stamps with the answering thread
 * and appends under the mutex before waking the waiters; wait() sleeps on the condition variable
 * until the list has an entry. Later answers are kept too, so answer_count() can show that a call
 * was answered twice, or not at all.
 */
#pragma once
// A CallReply that records what a command answered and sent, for tests that
// drive the dispatcher without the bridge.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/native/shell/call.h"

namespace qb::test {

class RecordingReply : public shell::CallReply {
public:
    struct Answer {
        std::optional<nlohmann::json> ok;
        std::optional<shell::Bytes> bytes;
        std::optional<std::string> err;
        std::thread::id thread;
    };

    void ok(const nlohmann::json& result) override { record({result, std::nullopt, std::nullopt, {}}); }
    void ok_bytes(std::span<const std::uint8_t> bytes) override {
        record({std::nullopt, shell::Bytes(bytes.begin(), bytes.end()), std::nullopt, {}});
    }
    void err(const std::string& text) override { record({std::nullopt, std::nullopt, text, {}}); }
    std::shared_ptr<shell::Channel> channel(std::uint32_t) override { return nullptr; }

    // Waits for the first answer; none on time-out.
    std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        // The predicate lets an answer recorded before the wait count at once, and a spurious
        // wake-up goes back to sleep.
        if (!m_done.wait_for(lock, timeout, [this] { return !m_answers.empty(); })) return std::nullopt;
        return m_answers.front();
    }
    std::size_t answer_count() {
        std::lock_guard lock(m_mutex);
        return m_answers.size();
    }

private:
    void record(Answer answer) {
        // Taken on the thread that calls the reply, which is how tests tell inline commands from
        // tasks.
        answer.thread = std::this_thread::get_id();
        std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(answer));
        m_done.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<Answer> m_answers;
};

}  // namespace qb::test
