#pragma once
// How the write of one file ended, on every road that writes one: Apply, the
// queue's remux and its encode.

namespace qb::edits {

enum class WriteEnding {
    written,
    failed,
    // Stopped by the user: nothing was written, and the queue keeps the file.
    cancelled,
};

}  // namespace qb::edits
