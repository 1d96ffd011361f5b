#pragma once
// How the write of one file ended, on every road that writes one: Apply, the
// queue's remux and its encode.

#include "core/support/json_binding.h"

namespace qb::edits {

enum class WriteEnding {
    Written,
    Failed,
    // Stopped by the user: nothing was written, and the queue keeps the file.
    Cancelled,
};

}  // namespace qb::edits

// "written", "failed", "cancelled": as the page hears of an Apply.
template <>
struct qb::support::EnumNames<qb::edits::WriteEnding> {
    static constexpr std::array<std::string_view, 3> names{"written", "failed", "cancelled"};
};
