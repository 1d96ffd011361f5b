#pragma once
// The texts of the queue's desktop notifications: the one about a file that
// failed, and the one at the end of a run.

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/native/finish/finish_countdown.h"

namespace qb::queue {

inline constexpr const char* file_failed_title = "A file in the queue failed";
inline constexpr const char* queue_finished_title = "Queue finished";
// Only the first few failures of a run are notified.
inline constexpr std::uint32_t most_failure_notices = 3;

// "{name}: {line}": the file's name and the first line of the error, at most
// 140 characters (then cut and followed by "…"); "It couldn't be written."
// when the error is missing or blank.
std::string failure_notice_body(const std::string& path, const std::optional<std::string>& error);

// "3 files written, 1 failed, 1 stopped." and, for sleep or shutdown, the
// sentence that announces the countdown of `seconds`.
std::string queue_finished_body(std::uint32_t written, std::uint32_t failed, std::uint32_t stopped,
                                finish::FinishAction action, std::uint64_t seconds);

}  // namespace qb::queue
