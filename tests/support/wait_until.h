#pragma once
// The one way a test waits for something another thread or process does:
// poll a condition until it holds or a limit passes. Returns the condition's
// last answer, so a test asserts on it rather than on a fixed sleep.

#include <chrono>
#include <functional>
#include <thread>

namespace qb::test {

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(interval);
    }
    return condition();
}

}  // namespace qb::test
