#pragma once
// A local HTTPS server for tests of the web clients: real TLS on 127.0.0.1
// with a certificate for the real host names, signed by a test CA made at
// run time with the openssl command. The client keeps its real addresses
// and is sent here by libcurl's connect-to mapping, so nothing leaves the
// machine and no name is ever looked up. The stub records every request and
// plays scripted replies.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/metadata/http_agent.h"

namespace httplib {
class SSLServer;
}

namespace qb::test {

// The test CA and a server certificate for api.themoviedb.org,
// image.tmdb.org, m.media-amazon.com, *.quillbarrow.test and 127.0.0.1.
// Made once per test process.
struct TestCertificates {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};
const TestCertificates& test_certificates();

// Addresses of made-up lookup services the certificate covers.
inline constexpr const char* stub_lookup_url = "https://lookup.quillbarrow.test";
inline constexpr const char* stub_other_lookup_url = "https://other.quillbarrow.test";

struct StubRequest {
    std::string method;
    // The path without the query, as sent (not decoded).
    std::string path;
    // The raw query string after "?", empty when there is none.
    std::string query;
    std::string host;
    std::multimap<std::string, std::string> headers;
    std::string body;
};

struct StubReply {
    int status = 200;
    std::string body{};
    std::string content_type = "application/json";
    // Extra headers, such as "Location".
    std::vector<std::pair<std::string, std::string>> headers{};
    // Wait this long before answering (cut short when the stub stops).
    std::chrono::milliseconds delay{0};
    // Declare the whole body's length but send only this many bytes, then
    // drop the connection.
    std::optional<std::size_t> cut_after{};
    // Send the body chunked, without a length.
    bool chunked = false;
};

class HttpsStub {
public:
    HttpsStub();
    ~HttpsStub();
    HttpsStub(const HttpsStub&) = delete;
    HttpsStub& operator=(const HttpsStub&) = delete;

    int port() const { return m_port; }

    // Replies are played in order; when none is left, the handler (if set)
    // answers, else a 599 with an empty body.
    void push_reply(StubReply reply);
    void set_handler(std::function<StubReply(const StubRequest&)> handler);

    std::vector<StubRequest> requests() const;
    std::size_t request_count() const;

    // Trusts the test CA, sends every connection here, no proxy; short
    // time-outs keep failing tests quick.
    metadata::HttpAgentOptions agent_options(std::chrono::milliseconds total_timeout = std::chrono::seconds(10)) const;

private:
    StubReply next_reply(const StubRequest& request);
    // Waits for the delay or until the stub stops.
    void wait(std::chrono::milliseconds delay);

    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopping_cv;
    bool m_stopping = false;
    std::deque<StubReply> m_replies;
    std::function<StubReply(const StubRequest&)> m_handler;
    std::vector<StubRequest> m_requests;
};

// Points the process-wide HTTP agent at a stub while it lives.
class SharedAgentDiversion {
public:
    explicit SharedAgentDiversion(metadata::HttpAgentOptions options);
    ~SharedAgentDiversion();
    SharedAgentDiversion(const SharedAgentDiversion&) = delete;
    SharedAgentDiversion& operator=(const SharedAgentDiversion&) = delete;
};

// A TLS server that answers every connection with the same raw bytes (for
// replies no HTTP server library would send, such as a broken status line)
// after reading the request head.
class RawTlsStub {
public:
    explicit RawTlsStub(std::string reply_bytes);
    ~RawTlsStub();
    RawTlsStub(const RawTlsStub&) = delete;
    RawTlsStub& operator=(const RawTlsStub&) = delete;

    int port() const { return m_port; }
    metadata::HttpAgentOptions agent_options(std::chrono::milliseconds total_timeout = std::chrono::seconds(10)) const;

private:
    void serve();

    std::string m_reply;
    int m_listen_fd = -1;
    int m_port = 0;
    void* m_context = nullptr;  // SSL_CTX
    std::thread m_thread;
};

}  // namespace qb::test
