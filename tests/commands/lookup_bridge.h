#pragma once
// The command bridge online, with every web request of the process (title
// lookups, the lookup service, poster downloads) sent to one local HTTPS
// stub, no TMDb key from the environment, and a data folder of its own for
// the diagnostics log.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/metadata/lookup_service_client.h"
#include "core/metadata/poster_fetch.h"
#include "core/session/track_choices.h"
#include "core/settings/settings.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/https_stub.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::test {

class LookupBridge : public CommandBridge {
protected:
    LookupBridge() {
        metadata::lookup_backoff().clear();
        metadata::divert_poster_agent(m_stub.agent_options(std::chrono::seconds(5)));
        metadata::divert_built_in_lookup_service(
            metadata::LookupServiceConfig{.base_url = stub_lookup_url, .access_pass = "pass"});
    }
    ~LookupBridge() override {
        metadata::divert_poster_agent(std::nullopt);
        metadata::divert_built_in_lookup_service(std::nullopt);
        metadata::lookup_backoff().clear();
        settings::offline_flag() = false;
    }

    void SetUp() override {
        CommandBridge::SetUp();
        go_online();
    }

    void go_online() {
        m_state.settings.lock()->offline_mode = false;
        settings::offline_flag() = false;
    }
    void go_offline() {
        m_state.settings.lock()->offline_mode = true;
        settings::offline_flag() = true;
    }

    // TMDb with a key as the active provider, or the lookup service.
    void use_tmdb() {
        auto settings = m_state.settings.lock();
        settings->metadata_provider = "tmdb";
        settings->tmdb_api_key = "test-key";
    }
    void use_lookup_service() { m_state.settings.lock()->metadata_provider = "omdb"; }

    // A finished session entry for `path` holding `proposal`.
    void add_file(const std::string& path, media::RenameProposal proposal) {
        session::SessionFile file = session::placeholder_session_file(path);
        file.still_scanning = false;
        file.rename = std::move(proposal);
        file.revision = session::next_revision();
        m_state.files.lock()->insert_or_assign(path, std::move(file));
    }

    session::SessionFile entry_of(const std::string& path) { return m_state.files.lock()->at(path); }

    std::string log_text() const {
        const auto path = m_config.path() / "QuillBarrow" / "diagnostics.log";
        return std::filesystem::exists(path) ? read_file(path) : std::string();
    }

    const TestCertificates& m_certificates = test_certificates();
    TempDir m_config;
    ScopedEnv m_env{"XDG_CONFIG_HOME", m_config.path().c_str()};
    ScopedEnv m_no_env_key{"QUILLBARROW_TMDB_API_KEY", nullptr};
    HttpsStub m_stub;
    SharedAgentDiversion m_diversion{m_stub.agent_options(std::chrono::seconds(5))};
};

}  // namespace qb::test
