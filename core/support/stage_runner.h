#pragma once
// Runs one piece of work per item on a small pool of threads and returns
// when every item is done. Results do not come back through the runner: the
// work writes into slots its caller prepared. Used by the scan's stages and
// the library health check.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qb::support {

// The number of stage threads W for a processor count: half of it, at least
// 2 and at most 6; 2 when the count is 0 (unknown).
unsigned stage_worker_count(unsigned processors);

// The same for this machine, read afresh on every call.
unsigned stage_worker_count();

// An item whose work ended with an exception instead of returning.
struct StageFault {
    std::size_t index = 0;
    // The exception's text, or "unknown error".
    std::string message{};
};

struct StageOutcome {
    // In the order they happened.
    std::vector<StageFault> faults{};
    // Threads started; 0 when the items ran on the calling thread.
    unsigned threads = 0;
};

// Runs work(i) for every i in [0, count), each exactly once, started in index
// order by whichever thread is free first. 0 items: nothing; 1 item: on the
// calling thread; more: min(count, workers) threads (workers 0 counts as 1)
// that the call waits for. A fault in one item is recorded and the thread
// goes on with the next item, so one bad file never stops the others; a
// thread that can't be started leaves its share to the others (the calling
// thread works through the items when none could be started).
StageOutcome run_stage(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& work);

}  // namespace qb::support
