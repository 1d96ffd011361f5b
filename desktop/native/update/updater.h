#pragma once
// The self-updater: reads the release manifest from the configured
// endpoints, offers a newer release for this platform, downloads it with
// progress reports and limits, checks its minisign signature and hands the
// checked bytes to an installer. Nothing unchecked is ever written or run.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/metadata/http_agent.h"
#include "desktop/native/config/app_context.h"

namespace qb::update {

// The platform entry of the release manifest this build installs.
inline constexpr std::string_view platform_key = "linux-x86_64";

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    // Base64 of the minisign public key file.
    std::string pubkey;
};

// The "updater" settings of the application configuration.
UpdaterSettings updater_settings(const config::AppContext& context);

struct DownloadLimits {
    // The most bytes a release may have when its manifest states no size.
    std::uint64_t max_bytes = 512ull * 1024 * 1024;
    // The whole download, connection included.
    std::chrono::milliseconds time_limit{std::chrono::minutes(15)};
};

// A newer release the manifest offers.
struct Release {
    std::string current_version;
    std::string version;
    std::string date;
    std::string body;
    nlohmann::json raw_json;
    std::string url;
    std::string signature;
    // The size the manifest states for the platform's artefact, if any.
    std::optional<std::uint64_t> size;

    // The page's view: currentVersion, version, date, body, rawJson.
    nlohmann::json to_page() const;
};

// -1, 0 or 1 in semantic-version order (build metadata ignored).
int compare_versions(const config::SemanticVersion& a, const config::SemanticVersion& b);

// Reads a release manifest: the newer release it offers, or none.
std::expected<std::optional<Release>, std::string> read_release_manifest(std::string_view body,
                                                                         const config::SemanticVersion& running);

// Takes over the checked artefact. Where the installation ends this process
// (a restart into the new version) it never returns on success.
class Installer {
public:
    virtual ~Installer() = default;
    virtual std::expected<void, std::string> install(std::string_view artefact) = 0;
};

// A progress message of a download: {"event": "Started", "data":
// {"contentLength": n|null}}, {"event": "Progress", "data": {"chunkLength": n}},
// {"event": "Finished"}.
using ProgressSink = std::function<void(const nlohmann::json& message)>;

class Updater {
public:
    // `agent_options` are the HTTP client's base options; the updater sets
    // its own time-outs and size limits on top of them.
    Updater(UpdaterSettings settings, config::SemanticVersion running, metadata::HttpAgentOptions agent_options,
            DownloadLimits limits = {});

    // The newer release, or none when the endpoint has nothing newer.
    std::expected<std::optional<Release>, std::string> check() const;

    // Downloads, checks and installs the release; returns only where the
    // installer returns or on a failure.
    std::expected<void, std::string> download_and_install(const Release& release, const ProgressSink& progress,
                                                          Installer& installer) const;

private:
    UpdaterSettings m_settings;
    config::SemanticVersion m_running;
    metadata::HttpAgentOptions m_agent_options;
    DownloadLimits m_limits;
};

}  // namespace qb::update
