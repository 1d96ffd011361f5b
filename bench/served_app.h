#pragma once
// The product as a user has it, for the benches that time it so:
// `quillbarrow --serve` in a process of its own, with a private data folder
// and working offline (no title is looked up), and a page on its bridge
// that takes every event as it comes.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "tests/fixtures/app_process.h"

namespace qb::bench {

class ServedApp {
public:
    static std::optional<ServedApp> start(const std::filesystem::path& config) {
        std::filesystem::create_directories(config / "QuillBarrow");
        std::ofstream(config / "QuillBarrow" / "settings.json")
            << R"({"settings_format_version": 1, "offline_mode": true})";
        auto app = test::ServedApp::start(config);
        if (!app) {
            std::fprintf(stderr, "the app did not start: %s\n", app.error().c_str());
            return std::nullopt;
        }
        return ServedApp(std::move(*app));
    }

    // Calls a command and reads every frame up to its answer, handing each
    // event to `on_event` (name, payload); the answer's "ok" value, or none
    // when it failed (said on stderr) or took more than ten minutes.
    std::optional<nlohmann::json> call(
        std::string_view command, const nlohmann::json& args,
        const std::function<void(const std::string&, const nlohmann::json&)>& on_event = {}) {
        const auto id = m_app.page->send_call(command, args);
        for (;;) {
            auto frame = m_app.page->next_frame(std::chrono::minutes(10));
            if (!frame) return std::nullopt;
            auto message = frame->json();
            if (on_event && message.contains("event")) on_event(message["event"], message["payload"]);
            if (!message.contains("id") || message["id"] != id) continue;
            if (message.contains("err")) {
                std::fprintf(stderr, "%s failed: %s\n", std::string(command).c_str(), message["err"].dump().c_str());
                return std::nullopt;
            }
            return message["ok"];
        }
    }

    pid_t pid() const { return m_app.process->pid(); }

private:
    explicit ServedApp(test::ServedApp app) : m_app(std::move(app)) {}
    test::ServedApp m_app;
};

}  // namespace qb::bench
