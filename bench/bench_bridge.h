#pragma once
// What the benchmarks of the shell share: the application state behind a
// real loopback bridge with one connected client, and a percentile of timed
// samples.

#include <algorithm>
#include <memory>
#include <vector>

#include "desktop/native/dispatch/command_table.h"
#include "desktop/native/shell/bridge_server.h"
#include "desktop/native/shell/bridge_token.h"
#include "tests/fixtures/bridge_client.h"

namespace qb::bench {

struct Bridge {
    state::AppState app_state;
    state::FinishCountdown finish;
    dispatch::Dispatcher dispatcher{app_state, finish, dispatch::command_table()};
    std::unique_ptr<shell::BridgeServer> server;
    std::unique_ptr<test::BridgeClient> client;

    Bridge() {
        auto server_or = shell::BridgeServer::start({
            .port = 0,
            .token = shell::make_bridge_token().value(),
            .on_call = [this](shell::Call call) { dispatcher.handle_call(std::move(call)); },
            .assets = {},
        });
        server = std::move(server_or.value());
        client = std::move(test::BridgeClient::connect({.port = server->port(), .token = server->token()}).value());
    }
};

// The sample at fraction p (0 to 1) of the sorted samples; 0 for none.
inline double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

}  // namespace qb::bench
