#pragma once
// A run of many writes on one thread (a queue run): while a BookkeepingBatch
// lives on a thread, the bookkeeping of that thread's writes is written as
// it happens but flushed to disk once, when the batch ends, instead of at
// every change:
// - the record of reserved outputs (reserved_outputs.h) is still replaced
//   atomically at each reservation, so a killed application leaves a whole
//   record naming its half-written files; a name placed or removed leaves
//   the record with the next change or at the batch's end (an entry whose
//   file has gone is dropped at start without touching anything);
// - history lines (history.h) are appended at once and flushed at the end;
// - a reserved output gets its name without an extra flush of the still
//   empty file.
// What a power cut in the middle of a batch can lose is the batch's own
// bookkeeping (a temporary file left undeleted, a history line), never a
// user's file: each written file is still flushed, with its folder, before
// it is placed. Outside a batch every change is flushed as it is made.

namespace qb::edits {

class BookkeepingBatch {
public:
    BookkeepingBatch();
    // The outermost batch of the thread flushes what it deferred.
    ~BookkeepingBatch();
    BookkeepingBatch(const BookkeepingBatch&) = delete;
    BookkeepingBatch& operator=(const BookkeepingBatch&) = delete;
};

// Whether this thread is inside a batch.
bool bookkeeping_batched();

}  // namespace qb::edits
