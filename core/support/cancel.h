#pragma once
// How long work learns it is no longer wanted: a tool run, a folder walk, a
// subtitle conversion, a queue job and a write all ask the same object.
// A Cancel is cheap to copy; copies of one made by `flag()` share the flag.

#include <atomic>
#include <functional>
#include <memory>

namespace qb::support {

class Cancel {
public:
    // Never asks to stop.
    Cancel() = default;

    // A fresh flag that `request()` on any copy raises, once and for good:
    // a new job gets a new flag.
    static Cancel flag();

    // Asks the owner's check each time: for work whose end someone else
    // decides (the scan lost the file, the user removed the queue entry).
    // An empty check never asks to stop.
    static Cancel when(std::function<bool()> check);

    // True once the work should stop. Safe from any thread when the check is.
    bool requested() const;

    // False for a Cancel that can never ask to stop (made by default or from
    // an empty check), so a runner can skip asking altogether.
    bool can_request() const { return m_flag != nullptr || static_cast<bool>(m_check); }

    // Raises the flag. No effect on a Cancel made by `when` or by default.
    void request() const;

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
    std::function<bool()> m_check;
};

}  // namespace qb::support
