#pragma once
// A private Secret Service for tests: its own D-Bus session bus and an
// unlocked GNOME Keyring whose files live in a temporary folder. The test
// process's DBUS_SESSION_BUS_ADDRESS points at it, so libsecret never sees
// the user's real keyring. libsecret keeps its first connection for the
// life of the process: start this before anything touches the store.

#include <expected>
#include <memory>
#include <string>

#include "core/tools/tool_runner.h"
#include "tests/support/temp_dir.h"

namespace qb::test {

class PrivateSecretService {
public:
    // with_keyring false: a bus with no secret service on it (a machine
    // without a usable store).
    static std::expected<std::unique_ptr<PrivateSecretService>, std::string> start(bool with_keyring = true);
    ~PrivateSecretService();

private:
    PrivateSecretService() = default;
    TempDir m_home;
    std::unique_ptr<tools::ToolStream> m_bus;
    std::unique_ptr<tools::ToolStream> m_keyring;
};

}  // namespace qb::test
