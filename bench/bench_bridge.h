#pragma once
// What the benchmarks of the shell share: the application state behind a
// real loopback bridge (the test harness, so events reach the page too) with
// one connected client, and a percentile of timed samples.

#include <algorithm>
#include <memory>
#include <vector>

#include "desktop/native/commands/command_table.h"
#include "tests/fixtures/bridge_client.h"
#include "tests/fixtures/bridge_harness.h"

namespace qb::bench {

struct Bridge {
    state::AppState app_state;
    state::FinishCountdown finish;
    std::unique_ptr<test::BridgeHarness> harness;
    std::unique_ptr<test::BridgeClient> client;

    Bridge() {
        harness = test::BridgeHarness::start(app_state, finish, commands::command_table(), 0).value();
        client = harness->connect().value();
    }
};

// The sample at fraction p (0 to 1) of the sorted samples; 0 for none.
inline double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

}  // namespace qb::bench
