#pragma once
// A bridge with the scan commands and a WebSocket client, for scan tests:
// the real remove_file and clear_files, and scan_files over services the
// test may replace (probe, workers).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "desktop/native/commands/scan_commands.h"
#include "desktop/native/dispatch/dispatcher.h"
#include "desktop/native/scan/scan_pipeline.h"
#include "desktop/native/shell/bridge_server.h"
#include "desktop/native/shell/bridge_token.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/shell/placeholder_page.h"
#include "tests/fixtures/bridge_client.h"

namespace qb::test {

struct SeenEvent {
    std::string name;
    nlohmann::json payload;
};

class ScanBridge {
public:
    ScanBridge() {
        // Titles are never looked up in tests: no network.
        state.settings.lock()->offline_mode = true;
        settings::offline_flag() = true;
        using dispatch::ArgKind;
        using dispatch::RunOn;
        std::vector<dispatch::CommandEntry> table = {
            {"scan_files", RunOn::task, {{"paths", ArgKind::text_list}},
             [this](dispatch::CommandContext& c) -> dispatch::CommandResult {
                 scan::run_scan(c.state, c.args.text_list("paths"), services);
                 return nlohmann::json(nullptr);
             }},
            {"remove_file", RunOn::task, {{"path", ArgKind::text}}, commands::remove_file},
            {"clear_files", RunOn::task, {{"paths", ArgKind::text_list}}, commands::clear_files},
        };
        m_dispatcher = std::make_unique<dispatch::Dispatcher>(state, m_finish, std::move(table), 8);
        auto token = shell::make_bridge_token();
        EXPECT_TRUE(token);
        auto server = shell::BridgeServer::start({
            .port = 0,
            .token = *token,
            .on_call = [this](shell::Call call) { m_dispatcher->handle_call(std::move(call)); },
            .assets = shell::placeholder_asset,
        });
        EXPECT_TRUE(server) << server.error();
        m_server = std::move(*server);
        shell::set_event_sink([this](std::string_view event, const nlohmann::json& payload) {
            m_server->broadcast_event(event, payload);
        });
        auto client = BridgeClient::connect({.port = m_server->port(), .token = m_server->token()});
        EXPECT_TRUE(client) << client.error();
        this->client = std::move(*client);
    }

    ~ScanBridge() {
        shell::set_event_sink({});
        client.reset();
        m_server.reset();
        m_dispatcher.reset();
    }

    // Reads frames until every call in `ids` is answered; returns the events
    // in arrival order, and fails the test on an error answer or a time-out.
    std::vector<SeenEvent> until_answered(std::set<std::uint32_t> ids,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::vector<SeenEvent> events;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ids.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto frame = client->next_frame(std::max(left, std::chrono::milliseconds(1)));
            if (!frame) {
                ADD_FAILURE() << "timed out waiting for " << ids.size() << " answers";
                break;
            }
            auto message = frame->json();
            if (message.contains("event")) {
                events.push_back({message["event"].get<std::string>(), message["payload"]});
            } else if (message.contains("id")) {
                EXPECT_FALSE(message.contains("err")) << message.dump();
                if (message.contains("ok")) {
                    EXPECT_TRUE(message["ok"].is_null()) << message.dump();
                }
                ids.erase(message["id"].get<std::uint32_t>());
            }
        }
        return events;
    }

    std::vector<SeenEvent> scan(const std::vector<std::string>& paths) {
        auto id = client->send_call("scan_files", {{"paths", paths}});
        return until_answered({id});
    }

    state::AppState state;
    scan::ScanServices services;
    std::unique_ptr<BridgeClient> client;

private:
    state::FinishCountdown m_finish;
    std::unique_ptr<dispatch::Dispatcher> m_dispatcher;
    std::unique_ptr<shell::BridgeServer> m_server;
};

// Copies a fixture to `target`, making its folders; returns the path text.
inline std::string place(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    return target.string();
}

// The "scan:file-result" payloads for one path, in order.
inline std::vector<nlohmann::json> results_for(const std::vector<SeenEvent>& events, const std::string& path) {
    std::vector<nlohmann::json> found;
    for (const auto& event : events) {
        if (event.name == "scan:file-result" && event.payload.value("path", "") == path) found.push_back(event.payload);
    }
    return found;
}

}  // namespace qb::test
