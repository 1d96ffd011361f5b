#pragma once
// A bridge with the scan commands and a WebSocket client, for scan tests:
// the real remove_file and clear_files, and scan_files over services the
// test may replace (probe, workers).

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/native/commands/command_table.h"
#include "desktop/native/scan/scan_pipeline.h"
#include "tests/fixtures/bridge_harness.h"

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
            {"scan_files",
             RunOn::Task,
             {{"paths", ArgKind::TextList}},
             [this](dispatch::CommandContext& c) -> dispatch::CommandResult {
                 scan::run_scan(c.state, c.args.text_list("paths"), services);
                 return nlohmann::json(nullptr);
             }},
        };
        for (auto& entry : commands::command_table()) {
            if (entry.name == "remove_file" || entry.name == "clear_files") table.push_back(std::move(entry));
        }
        auto bridge = BridgeHarness::start(state, m_finish, std::move(table), 8);
        EXPECT_TRUE(bridge) << bridge.error();
        m_bridge = std::move(*bridge);
        auto client = m_bridge->connect();
        EXPECT_TRUE(client) << client.error();
        this->client = std::move(*client);
    }

    ~ScanBridge() {
        client.reset();
        m_bridge.reset();
    }

    // Reads frames until every call in `ids` is answered; returns the events
    // in arrival order, and fails the test on an error answer or a time-out.
    std::vector<SeenEvent> until_answered(std::set<std::uint32_t> ids,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::vector<SeenEvent> events;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ids.empty()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
    std::unique_ptr<BridgeHarness> m_bridge;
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
