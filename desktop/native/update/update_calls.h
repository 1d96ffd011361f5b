#pragma once
// The page's updater operations: "shell:updater.check" answers the newer
// release (with a handle, `rid`) or null; "shell:updater.download_and_install"
// {rid, onEvent} downloads, checks and installs that release, reporting its
// progress on the channel, and once the new program is in place ends this
// run for a restart. The network work runs on a thread of its own; the call
// is answered from there.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/native/config/app_context.h"
#include "desktop/native/shell/call.h"
#include "desktop/native/update/executable_installer.h"
#include "desktop/native/update/updater.h"

namespace qb::update {

// Tests only: installs over this file and records the restart instead of
// starting anything; none restores the running executable and the restart
// after a clean end of the run.
struct InstallTarget {
    std::filesystem::path executable;
    Restarter restart;
};
void divert_install_target(std::optional<InstallTarget> target);

void run_updater_check(const config::AppContext& context, shell::Call call);
void run_updater_download_and_install(const config::AppContext& context, shell::Call call);

// Runs a granted updater operation ("shell:updater.check" or
// "shell:updater.download_and_install"), taking the call. False, the call
// left as it was, for any other name.
bool run_update_operation(const config::AppContext& context, shell::Call& call);

}  // namespace qb::update
