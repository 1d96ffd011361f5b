#pragma once
// The HTTP client of the title lookups: libcurl over https only, with fixed
// time-outs, a redirect limit and a cap on the reply body. One process-wide
// agent serves the TMDb client and the title lookup service client.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::metadata {

// The most bytes of a reply body we read; a longer body fails the request.
inline constexpr std::size_t max_reply_body_bytes = 8 * 1024 * 1024;

struct HttpAgentOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    // Covers the whole request: name lookup, connection, redirects and body.
    std::chrono::milliseconds total_timeout{20'000};
    // Redirects followed per request; one more fails as too many redirects.
    long max_redirects = 5;
    // Off: a redirect is returned as the reply (with its Location header)
    // for the caller to judge and follow itself.
    bool follow_redirects = true;
    std::size_t max_body_bytes = max_reply_body_bytes;
    // Trusted roots; none means the system's.
    std::optional<std::filesystem::path> ca_file{};
    // libcurl connect-to entries ("host:port:address:port"): the request
    // keeps its address (and TLS name) but connects elsewhere. Empty in
    // production; tests send everything to a local stub with it.
    std::vector<std::string> connect_to{};
    // Whether the proxy variables of the environment apply.
    bool use_environment_proxy = true;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url{};
    // Extra headers, "Name" and value.
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    // Called with each piece of the reply body as it arrives (the piece is
    // kept in the reply as well), with the reply's status and the header
    // lines received so far. For progress reports of long downloads.
    std::function<void(std::uint16_t status, const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string_view piece)>
        on_body_piece{};
};

struct HttpReply {
    std::uint16_t status = 0;
    std::string body{};
    // The header lines of the (last) reply, names and values as sent, in
    // their order; the value without surrounding blanks.
    std::vector<std::pair<std::string, std::string>> headers{};

    // The first header of this name, compared in any ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// Why a request got no usable reply.
enum class TransportFailure {
    InvalidAddress,
    UnsupportedScheme,
    NameLookup,
    // A plain-http address or redirect, refused by the client.
    Insecure,
    Connection,
    TooManyRedirects,
    MalformedStatusLine,
    MalformedHeader,
    // Input or output failed during the exchange (a dropped or cut reply).
    Io,
    ProxyAddress,
    ProxyConnection,
    ProxyAuthorisation,
    // Any other failure to build or send the request.
    RequestBuild,
    // The body passed max_body_bytes.
    BodyTooLarge,
};

// A failed request: either a reply with a status of 400 or above (`reply`
// present), or a transport failure of `kind`.
struct HttpFailure {
    std::optional<HttpReply> reply{};
    TransportFailure kind = TransportFailure::Io;
    // Any of the client's time-outs (connecting, sending, reading) ran out.
    bool timed_out = false;
    // The client's own description, for the log.
    std::string detail{};
    // The reply's status line (below 300) had arrived: the exchange broke
    // off while its body was being read.
    bool while_reading_body = false;

    std::optional<std::uint16_t> status() const {
        return reply ? std::optional<std::uint16_t>(reply->status) : std::nullopt;
    }
};

class HttpAgent {
public:
    explicit HttpAgent(HttpAgentOptions options = {});

    // Sends one request and reads the whole reply. Blocks; safe to call from
    // many threads at once. Only https addresses are sent or followed.
    std::expected<HttpReply, HttpFailure> send(const HttpRequest& request) const;

    const HttpAgentOptions& options() const { return m_options; }

private:
    HttpAgentOptions m_options;
};

// Connection settings for tests of the whole program, taken from its
// environment once at start: QUILLBARROW_TEST_CONNECT_TO holds connect-to
// entries as libcurl takes them ("host:port:address:port", several separated
// by commas), QUILLBARROW_TEST_CA_FILE a further trusted CA file. An empty
// variable counts as unset. Nothing else about the program changes.
inline constexpr const char* test_connect_to_variable = "QUILLBARROW_TEST_CONNECT_TO";
inline constexpr const char* test_ca_file_variable = "QUILLBARROW_TEST_CA_FILE";

struct TestConnectionSettings {
    std::vector<std::string> connect_to{};
    std::optional<std::filesystem::path> ca_file{};

    bool empty() const { return connect_to.empty() && !ca_file; }
    bool operator==(const TestConnectionSettings&) const = default;
};

// The settings the two variables hold now.
TestConnectionSettings test_connection_settings_from_environment();

// "connect-to <entries>; CA file <path>", for the log.
std::string describe_test_connection_settings(const TestConnectionSettings& settings);

// Adds the settings to `options`: their connect-to entries after the ones
// already there, and their CA file as the trusted file when none is set.
// libcurl still reads the system's CA folder, so the system's roots stay
// trusted beside the file.
void add_test_connection_settings(HttpAgentOptions& options, const TestConnectionSettings& settings);

// Called once at start, before any request: every agent built from
// default_http_agent_options() from then on uses `settings`.
void use_test_connection_settings(TestConnectionSettings settings);

// The defaults of HttpAgentOptions with the settings of
// use_test_connection_settings (none in a normal run).
HttpAgentOptions default_http_agent_options();

// The process-wide agent: 10 s to connect, 20 s per request, 5 redirects,
// the system's roots. Built once, on first use; held by the caller for
// the length of its request.
std::shared_ptr<const HttpAgent> shared_http_agent();

// Tests only: replaces the options of the process-wide agent (a local stub's
// CA and connect-to entries, short time-outs); none restores the defaults
// (default_http_agent_options()).
// Requests already under way keep the options they started with.
void divert_shared_http_agent(std::optional<HttpAgentOptions> options);

}  // namespace qb::metadata
