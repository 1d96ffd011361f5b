#pragma once
// The one process-wide set of video files being written right now. Every
// writer (the apply command; the queue runner and enqueueing once they
// exist) claims a file before it writes it, so that two writers never work
// on one file at once.

#include <expected>
#include <string>
#include <string_view>

namespace qb::state {

inline constexpr std::string_view being_written_text =
    "This file is being written already. Try again once that has finished.";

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
// being_written_text while another claim on it lives.
std::expected<WriteClaim, std::string> claim_for_writing(std::string_view path);

// Whether a claim on `path` lives now.
bool is_being_written(std::string_view path);

}  // namespace qb::state
