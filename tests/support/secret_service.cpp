/*
 * Starts a private D-Bus session bus and, if asked, a GNOME Keyring on it, both working from a
 * temporary folder. start() goes in a fixed order: write the configuration, launch the bus, read
 * its address, export it to this process, then launch the keyring and wait for it to claim its
 * name. The object owns both child processes and kills them when destroyed, which also cleans up
 * after a start that fails halfway.
 */
#include "tests/support/secret_service.h"

#include <libsecret/secret.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/tools/tool_lookup.h"

namespace qb::test {

namespace {

// A session bus without service activation: nothing starts behind our back.
constexpr const char* bus_config = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Asks the bus itself whether someone holds the name. A tool that can't run or exits with an error
// counts as "no", so the caller can simply ask again.
bool name_has_owner(const std::string& address, const char* name) {
    auto output = tools::run_tool_output(tools::ToolCommand{
        .program = "/usr/bin/dbus-send",
        .args = {"--bus=" + address, "--dest=org.freedesktop.DBus", "--print-reply", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", std::string("string:") + name},
    });
    return output && output->exit_code == 0 && output->stdout_bytes.find("boolean true") != std::string::npos;
}

}  // namespace

std::expected<std::unique_ptr<PrivateSecretService>, std::string> PrivateSecretService::start(bool with_keyring) {
    // The constructor is private, so std::make_unique can't reach it.
    std::unique_ptr<PrivateSecretService> service(new PrivateSecretService());
    const auto home = service->m_home.path();
    std::filesystem::create_directories(home / "run");
    ::chmod((home / "run").c_str(), 0700);
    std::string config = bus_config;
    // 5 is the length of "@DIR@". The bus then makes its socket inside the temporary folder.
    config.replace(config.find("@DIR@"), 5, home.string());
    write_file(home / "bus.conf", config);

    auto bus = tools::ToolStream::start(tools::ToolCommand{
        .program = "/usr/bin/dbus-daemon",
        .args = {"--config-file=" + (home / "bus.conf").string(), "--nofork", "--nopidfile", "--print-address=1"},
    });
    if (!bus) return std::unexpected("dbus-daemon: " + bus.error());
    service->m_bus = std::move(*bus);
    std::string address;
    // Reads byte by byte up to the line feed, because the daemon keeps running and its output has
    // no end to wait for. If it exits early, the read stops and the address may be empty.
    char c;
    while (service->m_bus->read_stdout(&c, 1) == 1 && c != '\n') address.push_back(c);
    if (address.empty()) return std::unexpected("dbus-daemon printed no address");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // The address is already exported here, so even without a keyring the process talks to the
    // private bus.
    if (!with_keyring) return service;

    // --unlock takes the password from standard input, so no prompt appears.
    auto keyring = tools::ToolStream::start(tools::ToolCommand{
        .program = "/usr/bin/gnome-keyring-daemon",
        .args = {"--unlock", "--components=secrets", "--foreground"},
        .stdin_bytes = std::string("test-password"),
        .env = {{"DBUS_SESSION_BUS_ADDRESS", address},
                {"HOME", home.string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"XDG_RUNTIME_DIR", (home / "run").string()}},
    });
    if (!keyring) return std::unexpected("gnome-keyring-daemon: " + keyring.error());
    service->m_keyring = std::move(*keyring);
    // A launched keyring is not yet a usable one: it counts as ready once it owns its bus name,
    // checked every 50 ms for up to 20 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!name_has_owner(address, "org.freedesktop.secrets")) {
        if (std::chrono::steady_clock::now() > deadline) return std::unexpected("the keyring never joined the bus");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return service;
}

// Either pointer is null after a partial start. The keyring goes first, while its bus still runs;
// m_home is declared before both streams and so is destroyed after them.
PrivateSecretService::~PrivateSecretService() {
    if (m_keyring) m_keyring->kill();
    if (m_bus) m_bus->kill();
}

}  // namespace qb::test
