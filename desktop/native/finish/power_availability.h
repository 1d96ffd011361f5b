#pragma once
// Whether sleep and shut down can be offered: only where logind answers on
// the system bus. The check runs on a thread of its own with short bus
// time-outs (a bus that hangs costs that thread, never the bridge), its
// answer is kept for the run, and it is withdrawn once a call to logind has
// failed. Each system bus address is known apart, so a private bus (a
// test's) gets its own check.

#include <chrono>
#include <string>

namespace qb::finish {

using namespace std::chrono_literals;

// Starts the check of the current system bus unless it has been started.
// Never waits.
void start_power_check();

// True when the test log stands in for the finish actions. Otherwise the
// check's answer, waiting at most `wait` for it (starting it if need be):
// false while it is still unknown, when logind didn't answer, when it can
// neither suspend nor power off, and once a call to it failed.
bool power_actions_available(std::chrono::milliseconds wait = 5000ms);

// A call to logind on the current system bus failed: sleep and shut down
// are no longer offered in this run. Logs once, with `why`.
void note_logind_failure(const std::string& why);

}  // namespace qb::finish
