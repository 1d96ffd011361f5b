#pragma once
// A test's own data folder (for diagnostics.log), a local HTTPS stub that
// receives every request of the process-wide agent, Work Offline off and an
// empty back-off store.

#include <string>

#include <gtest/gtest.h>

#include "core/metadata/lookup_service_client.h"
#include "core/metadata/metadata_provider.h"
#include "core/settings/settings.h"
#include "tests/fixtures/https_stub.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::metadata {

using test::StubReply;
using test::StubRequest;

// A provider of each kind, both answered by the local stub.
inline const MetadataProvider stub_tmdb = TmdbProvider{.api_key = "key", .base_url = std::string(tmdb_api_base_url)};
inline const MetadataProvider stub_service =
    LookupServiceProvider{.config = LookupServiceConfig{.base_url = test::stub_lookup_url, .access_pass = "p"}};

class StubbedLookup : public ::testing::Test {
protected:
    StubbedLookup() {
        settings::offline_flag() = false;
        lookup_backoff().clear();
        lookup_backoff().set_clock({});
    }
    ~StubbedLookup() override {
        settings::offline_flag() = false;
        lookup_backoff().clear();
        lookup_backoff().set_clock({});
    }

    std::string log_text() const {
        const auto path = m_config.path() / "QuillBarrow" / "diagnostics.log";
        return std::filesystem::exists(path) ? test::read_file(path) : std::string();
    }

    static StubReply json_reply(std::string body, int status = 200) {
        return StubReply{.status = status, .body = std::move(body)};
    }

    // Made before the test's own data folder is set, so that the openssl
    // runs leave no lines in the log under test.
    const test::TestCertificates& m_certificates = test::test_certificates();
    test::TempDir m_config;
    test::ScopedEnv m_env{"XDG_CONFIG_HOME", m_config.path().c_str()};
    test::HttpsStub m_stub;
    test::SharedAgentDiversion m_diversion{m_stub.agent_options(std::chrono::seconds(5))};
};

}  // namespace qb::metadata
