#include "core/edits/bookkeeping_batch.h"

#include "core/edits/history.h"
#include "core/edits/reserved_outputs.h"

namespace qb::edits {

namespace {

thread_local int batch_depth = 0;

}  // namespace

BookkeepingBatch::BookkeepingBatch() { ++batch_depth; }

BookkeepingBatch::~BookkeepingBatch() {
    if (--batch_depth > 0) return;
    try {
        flush_reserved_outputs_record();
        flush_history();
    } catch (...) {
        // Left to the next flushed change: the written files themselves are
        // on disk whatever happens here.
    }
}

bool bookkeeping_batched() { return batch_depth > 0; }

}  // namespace qb::edits
