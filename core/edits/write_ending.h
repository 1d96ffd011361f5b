#pragma once
// How the write of one file ended, on every road that writes one: Apply, the
// queue's remux and its encode.

namespace qb::edits {

enum class WriteEnding {
    Written,
    Failed,
    // Stopped by the user: nothing was written, and the queue keeps the file.
    Cancelled,
};

}  // namespace qb::edits
