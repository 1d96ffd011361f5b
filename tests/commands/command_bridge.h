#pragma once
// The real command table behind a real bridge, with a WebSocket client as
// the page would use it, and a credential store kept in memory.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/credential_store.h"
#include "core/settings/settings.h"
#include "desktop/native/commands/command_table.h"
#include "tests/fixtures/bridge_harness.h"

namespace qb::test {

// Entries by user name; can be told to refuse every write.
class MemoryStore : public platform::CredentialStore {
public:
    std::expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view user) override {
        std::lock_guard guard(m_mutex);
        auto found = m_entries.find(std::string(user));
        if (found == m_entries.end()) return std::nullopt;
        return found->second;
    }
    std::expected<void, std::string> write(std::string_view, std::string_view user, std::string_view secret) override {
        std::lock_guard guard(m_mutex);
        ++m_writes;
        if (m_refuse) return std::unexpected("the keyring is locked");
        m_entries[std::string(user)] = std::string(secret);
        return {};
    }
    std::expected<void, std::string> remove(std::string_view, std::string_view user) override {
        std::lock_guard guard(m_mutex);
        ++m_removals;
        if (m_refuse) return std::unexpected("the keyring is locked");
        m_entries.erase(std::string(user));
        return {};
    }
    std::optional<std::string> entry(const std::string& user) {
        std::lock_guard guard(m_mutex);
        auto found = m_entries.find(user);
        return found == m_entries.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    int touches() {
        std::lock_guard guard(m_mutex);
        return m_writes + m_removals;
    }
    void refuse(bool on) {
        std::lock_guard guard(m_mutex);
        m_refuse = on;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_entries;
    int m_writes = 0;
    int m_removals = 0;
    bool m_refuse = false;
};

class CommandBridge : public ::testing::Test {
protected:
    void SetUp() override {
        m_state.credentials = &m_store;
        auto bridge = BridgeHarness::start(m_state, m_finish, commands::command_table(), 4);
        ASSERT_TRUE(bridge) << bridge.error();
        m_bridge = std::move(*bridge);
        m_server = &m_bridge->server();
        auto client = m_bridge->connect();
        ASSERT_TRUE(client) << client.error();
        m_client = std::move(*client);
    }

    void TearDown() override {
        m_client.reset();
        m_server = nullptr;
        m_bridge.reset();
        // scan_offline turns the process-wide flag on; the next test of the
        // program starts online, as a fresh program would.
        settings::offline_flag() = false;
    }

    BridgeAnswer call(std::string_view command, const nlohmann::json& args = nlohmann::json::object()) {
        return m_client->call(command, args);
    }

    // Scans real files through the real scan command, offline (no title is
    // looked up), and waits for "scan:done". Every file is then in the
    // session table with its final result.
    void scan_offline(const std::vector<std::string>& paths,
                      std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
        m_state.settings.lock()->offline_mode = true;
        settings::offline_flag() = true;
        auto answer = m_client->call("scan_files", {{"paths", paths}});
        ASSERT_TRUE(answer.ok) << answer.err.value_or("");
        ASSERT_TRUE(m_client->wait_event("scan:done", timeout)) << "the scan did not finish";
    }

    // The track view with this track_index in a reply's "tracks".
    static nlohmann::json track_of(const nlohmann::json& reply, std::int64_t track_index) {
        for (const auto& view : reply.at("tracks")) {
            if (view.at("track_index") == track_index) return view;
        }
        ADD_FAILURE() << "no track " << track_index << " in " << reply.dump();
        return nullptr;
    }

    MemoryStore m_store;
    state::AppState m_state;
    state::FinishCountdown m_finish;
    std::unique_ptr<BridgeHarness> m_bridge;
    shell::BridgeServer* m_server = nullptr;  // the harness's
    std::unique_ptr<BridgeClient> m_client;
};

}  // namespace qb::test
