/*
 * Carries the page's updater calls to an Updater and sends back the answers. A check stores the
 * release it finds in a process-wide table and gives the page a number for it; the install call
 * trades that number for the stored release, so the page does not pass an address or signature
 * itself. Both build their Updater on the calling thread, then work and reply from a detached
 * thread, which is why the shared table sits behind a mutex.
 */
#include "desktop/native/update/update_calls.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "core/metadata/http_agent.h"
#include "desktop/native/shell/window_services.h"

namespace qb::update {
namespace {

struct UpdateState {
    // Held for every access to the fields below, since detached threads and callers may reach them
    // at the same time.
    std::mutex mutex;
    std::map<std::uint64_t, Release> releases;
    // Only ever counts up, so two checks that find the same version still get different numbers.
    std::uint64_t next_rid = 1;
    std::optional<InstallTarget> diverted;
};

UpdateState& state() {
    static UpdateState instance;
    return instance;
}

// The arguments this process was started with, the program name first.
std::vector<std::string> launch_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Each argument in the kernel's text ends with a zero byte, so stopping at the text's size
    // adds no empty argument after the last one: "qb\0-v\0" has 6 bytes, gives "qb" and "-v", and
    // leaves start at 6. Empty arguments in the middle are kept.
    while (start < text.size()) {
        const auto end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

std::expected<InstallTarget, std::string> install_target() {
    {
        // The lock ends with this block, before the executable is looked up. The diverted target
        // is returned as a copy, so replacing it later does not touch an install already under
        // way.
        std::lock_guard lock(state().mutex);
        if (state().diverted) return *state().diverted;
    }
    auto executable = running_executable();
    if (!executable) return std::unexpected(executable.error());
    // The run ends cleanly and starts again from the replaced file.
    return InstallTarget{.executable = *executable,
                         .restart = [](const std::filesystem::path&, const std::vector<std::string>&) {
                             shell::request_restart();
                             return std::expected<void, std::string>();
                         }};
}

Updater make_updater(const config::AppContext& context) {
    return Updater(updater_settings(context), context.package.version, metadata::shared_http_agent()->options());
}

}  // namespace

void divert_install_target(std::optional<InstallTarget> target) {
    std::lock_guard lock(state().mutex);
    state().diverted = std::move(target);
}

void run_updater_check(const config::AppContext& context, shell::Call call) {
    // The updater is built in the capture, on the caller's thread, because the detached thread may
    // outlive the context reference.
    std::thread([updater = make_updater(context), call = std::move(call)] {
        auto found = updater.check();
        if (!found) return call.reply->err(found.error());
        if (!*found) return call.reply->ok(nullptr);
        // Built before the release is moved into the table, after which its texts can no longer be
        // relied on.
        nlohmann::json answer = (*found)->to_page();
        {
            std::lock_guard lock(state().mutex);
            const std::uint64_t rid = state().next_rid++;
            state().releases.emplace(rid, std::move(**found));
            answer["rid"] = rid;
        }
        call.reply->ok(answer);
    }).detach();
}

void run_updater_download_and_install(const config::AppContext& context, shell::Call call) {
    const auto* args = std::get_if<nlohmann::json>(&call.args);
    // Takes integers from 0 to the largest signed 64-bit value. A larger unsigned one turns
    // negative in the conversion and is refused, as is 3.0, which JSON holds as a float.
    auto whole_number = [](const nlohmann::json& value) {
        return value.is_number_integer() && value.get<std::int64_t>() >= 0;
    };
    if (!args || !args->is_object() || !args->contains("rid") || !whole_number((*args)["rid"])) {
        return call.reply->err("missing required key rid");
    }
    std::optional<Release> release;
    {
        // The release is copied out, so the lock is not held during the download and the entry
        // stays in the table for another try with the same rid.
        std::lock_guard lock(state().mutex);
        auto it = state().releases.find((*args)["rid"].get<std::uint64_t>());
        if (it != state().releases.end()) release = it->second;
    }
    if (!release) return call.reply->err("The update is no longer known; check for updates again.");
    std::shared_ptr<shell::Channel> channel;
    // The channel is optional: without a usable one the install still runs, and its progress
    // messages are dropped.
    if (args->contains("onEvent") && (*args)["onEvent"].is_object() && (*args)["onEvent"].contains("__channel") &&
        whole_number((*args)["onEvent"]["__channel"])) {
        channel = call.reply->channel((*args)["onEvent"]["__channel"].get<std::uint32_t>());
    }
    std::thread([updater = make_updater(context), release = std::move(*release), channel, call = std::move(call)] {
        auto target = install_target();
        if (!target) return call.reply->err(target.error());
        ExecutableInstaller installer(target->executable, launch_arguments(), target->restart);
        auto installed = updater.download_and_install(
            release,
            [&](const nlohmann::json& message) {
                if (channel) channel->send(message);
            },
            installer);
        if (!installed) return call.reply->err(installed.error());
        call.reply->ok(nullptr);
    }).detach();
}

bool run_update_operation(const config::AppContext& context, shell::Call& call) {
    if (call.cmd == "shell:updater.check") {
        run_updater_check(context, std::move(call));
        return true;
    }
    if (call.cmd == "shell:updater.download_and_install") {
        run_updater_download_and_install(context, std::move(call));
        return true;
    }
    return false;
}

}  // namespace qb::update
