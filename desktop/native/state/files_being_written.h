#pragma once
// The one process-wide set of video files being written right now. Every
// writer (the apply command; the queue runner and enqueueing once they
// exist) claims a file before it writes it, so that two writers never work
// on one file at once.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "core/support/cancel.h"

namespace qb::state {

inline constexpr std::string_view being_written_text =
    "This file is being written already. Try again once that has finished.";

// What an apply says of a write that stop_writing ended.
inline constexpr std::string_view write_stopped_text =
    "Stopped before it was written: the file was removed from the list. The original is unchanged.";

// Holds a claim until it goes (or is moved from).
class WriteClaim {
public:
    WriteClaim() = default;
    explicit WriteClaim(std::string key) : m_key(std::move(key)) {}
    WriteClaim(WriteClaim&& other) noexcept : m_key(std::move(other.m_key)) { other.m_key.clear(); }
    WriteClaim& operator=(WriteClaim&& other) noexcept;
    WriteClaim(const WriteClaim&) = delete;
    WriteClaim& operator=(const WriteClaim&) = delete;
    ~WriteClaim();

private:
    void release();
    std::string m_key;
};

// Claims `path` (compared as an absolute, normal path); refused with
// being_written_text while another claim on it lives. `stop` is the writer's
// own cancel, handed to every tool of the write: stop_writing raises it.
std::expected<WriteClaim, std::string> claim_for_writing(std::string_view path, support::Cancel stop = {});

// Whether a claim on `path` lives now.
bool is_being_written(std::string_view path);

// Asks the writer of `path` to stop, when its claim was taken with a stop,
// and waits up to `bound` for the claim to go. True when no claim on `path`
// lives by then; false at once for a claim that can't be stopped.
bool stop_writing(std::string_view path, std::chrono::milliseconds bound);

}  // namespace qb::state
