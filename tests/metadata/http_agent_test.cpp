/*
 * Checks the HTTPS client end to end against local TLS servers: what it sends, what counts as
 * success, and which failure and message each fault leads to. Tests use real host names, but the
 * connect-to entries in the agent's options lead the connection to a loopback port, and the
 * options also name the CA to trust. A status of 400 or more and a transport fault both arrive as
 * an HttpFailure, which is then turned into the text a user reads. The last tests cover the
 * process-wide test settings, which change the shared agent and must be cleared after use.
 */
#include "core/metadata/http_agent.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "core/metadata/request_errors.h"
#include "tests/fixtures/https_stub.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::metadata {
namespace {

using namespace std::chrono_literals;
using test::HttpsStub;
using test::RawTlsStub;
using test::StubReply;

constexpr const char* tmdb_url = "https://api.themoviedb.org/3/search/movie?api_key=k";

// Turns either outcome into one string, so a table of cases can hold successes and failures side
// by side. An unexpected success then shows its status in the failed comparison.
std::string failure_text(const std::expected<HttpReply, HttpFailure>& result) {
    if (result) return "success " + std::to_string(result->status);
    return request_failure_message("TMDB", "check your TMDB API key in Settings", result.error());
}

TEST(SharedHttpAgent, uses_ten_seconds_to_connect_twenty_per_request_five_redirects_and_the_system_roots) {
    const HttpAgentOptions& options = shared_http_agent()->options();
    EXPECT_EQ(options.connect_timeout, 10s);
    EXPECT_EQ(options.total_timeout, 20s);
    EXPECT_EQ(options.max_redirects, 5);
    EXPECT_EQ(options.max_body_bytes, 8u * 1024 * 1024);
    // These two hold only while no test settings are in force, so a test that changes the shared
    // agent has to put it back.
    EXPECT_FALSE(options.ca_file.has_value());
    EXPECT_TRUE(options.connect_to.empty());
    // Repeated calls hand out the same agent and do not build a new one each time.
    EXPECT_EQ(shared_http_agent().get(), shared_http_agent().get());
}

TEST(HttpAgent, a_reply_below_400_is_a_success_with_its_body_and_the_request_reaches_the_stub_as_sent) {
    HttpsStub stub;
    stub.push_reply(StubReply{.status = 200, .body = R"({"ok":true})"});
    const HttpAgent agent(stub.agent_options());
    auto reply = agent.send(HttpRequest{.method = "POST",
                                        .url = "https://lookup.quillbarrow.test/v1/lookup",
                                        .headers = {{"Content-Type", "application/json"}},
                                        .body = R"({"pass":"p"})"});
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"ok":true})");
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/lookup");
    // The host is the one from the URL, although the connection itself went to the loopback
    // address.
    EXPECT_EQ(requests[0].host, "lookup.quillbarrow.test");
    EXPECT_EQ(requests[0].body, R"({"pass":"p"})");
    EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
}

TEST(HttpAgent, statuses_of_400_and_above_fail_with_the_status_and_the_reply) {
    struct Case {
        int status;
        const char* text;
    };
    // 399 and 400 stand on either side of the limit between success and failure. 401 and 403 share
    // the text that points at the key, 404 and 410 share the one for something not found, and the
    // 500s ask the user to try later.
    const Case cases[] = {
        {399, "success 399"},
        {400, "TMDB refused the request (HTTP 400)."},
        {401, "TMDB rejected the request (HTTP 401) \u2014 check your TMDB API key in Settings."},
        {403, "TMDB rejected the request (HTTP 403) \u2014 check your TMDB API key in Settings."},
        {404, "TMDB couldn't find what was asked for (HTTP 404)."},
        {410, "TMDB couldn't find what was asked for (HTTP 410)."},
        {429, "TMDB is getting too many requests (HTTP 429) \u2014 wait a minute and try again."},
        {500, "TMDB is having problems (HTTP 500) \u2014 try again later."},
        {503, "TMDB is having problems (HTTP 503) \u2014 try again later."},
    };
    HttpsStub stub;
    const HttpAgent agent(stub.agent_options());
    for (const Case& c : cases) {
        stub.push_reply(StubReply{.status = c.status, .body = R"({"status_message":"no"})"});
        auto result = agent.send(HttpRequest{.url = tmdb_url});
        EXPECT_EQ(failure_text(result), c.text) << c.status;
        if (!result) {
            // The reply is kept inside the failure, so a caller can still read what the server
            // said about it.
            ASSERT_TRUE(result.error().reply);
            EXPECT_EQ(result.error().reply->body, R"({"status_message":"no"})");
        }
    }
}

StubReply redirect_to(std::string location) {
    return StubReply{.status = 302, .body = {}, .content_type = "text/plain", .headers = {{"Location", location}}};
}

TEST(HttpAgent, five_redirects_are_followed_and_a_sixth_fails_as_too_many_redirects) {
    HttpsStub stub;
    const HttpAgent agent(stub.agent_options());
    // Five redirects and the final page make six requests in one send. The numbered paths show
    // that the last hop was really reached.
    for (int i = 1; i <= 5; ++i) stub.push_reply(redirect_to("https://api.themoviedb.org/hop" + std::to_string(i)));
    stub.push_reply(StubReply{.status = 200, .body = "[]"});
    auto reply = agent.send(HttpRequest{.url = tmdb_url});
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply->body, "[]");
    EXPECT_EQ(stub.requests().back().path, "/hop5");

    // The same agent is used again, so the count of redirects has to start afresh for every send.
    // The sixth redirect is refused, and the reply queued after it is never asked for.
    for (int i = 1; i <= 6; ++i) stub.push_reply(redirect_to("https://api.themoviedb.org/again" + std::to_string(i)));
    stub.push_reply(StubReply{.status = 200, .body = "[]"});
    auto refused = agent.send(HttpRequest{.url = tmdb_url});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, TransportFailure::TooManyRedirects);
    EXPECT_EQ(failure_text(refused),
              "Couldn't reach TMDB (too many redirects) \u2014 check your internet connection and try again.");
}

TEST(HttpAgent, a_redirect_to_plain_http_is_refused_without_following_it) {
    HttpsStub stub;
    const HttpAgent agent(stub.agent_options());
    stub.push_reply(redirect_to("http://api.themoviedb.org/plain"));
    auto result = agent.send(HttpRequest{.url = tmdb_url});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TransportFailure::Insecure);
    EXPECT_EQ(failure_text(result),
              "Couldn't reach TMDB (the request was malformed) \u2014 check your internet connection and try again.");
    // Only the first request arrived. The target is judged before it is contacted, so nothing goes
    // out unencrypted.
    EXPECT_EQ(stub.request_count(), 1u);
}

TEST(HttpAgent, addresses_other_than_https_are_refused_before_anything_is_sent) {
    struct Case {
        const char* url;
        TransportFailure kind;
    };
    // The scheme is matched without regard to case, so "HTTP" is refused as plain HTTP too. An
    // address without a scheme is invalid and not completed with a default one. The kinds differ,
    // yet the user sees the same text for all of them.
    const Case cases[] = {
        {"http://api.themoviedb.org/3/search/movie", TransportFailure::Insecure},
        {"HTTP://api.themoviedb.org/3", TransportFailure::Insecure},
        {"ftp://api.themoviedb.org/3", TransportFailure::UnsupportedScheme},
        {"api.themoviedb.org/3", TransportFailure::InvalidAddress},
        {"", TransportFailure::InvalidAddress},
    };
    HttpsStub stub;
    const HttpAgent agent(stub.agent_options());
    for (const Case& c : cases) {
        auto result = agent.send(HttpRequest{.url = c.url});
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error().kind, c.kind) << c.url;
        EXPECT_EQ(failure_text(result),
                  "Couldn't reach TMDB (the request was malformed) \u2014 check your internet "
                  "connection and try again.");
    }
    EXPECT_EQ(stub.request_count(), 0u);
}

TEST(HttpAgent, a_stalled_reply_times_out_with_the_injected_limit) {
    HttpsStub stub;
    const HttpAgent agent(stub.agent_options(300ms));
    // The delay is far longer than the limit of 300 ms, so only the client's own time-out can end
    // the wait.
    stub.push_reply(StubReply{.status = 200, .body = "{}", .delay = 10s});
    const auto start = std::chrono::steady_clock::now();
    auto result = agent.send(HttpRequest{.url = tmdb_url});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().timed_out);
    // 5 s lies well between the limit and the delay. It leaves room for a slow machine and still
    // shows that the client did not wait for the reply.
    EXPECT_LT(took, 5s);
    EXPECT_EQ(failure_text(result),
              "Couldn't reach TMDB (it timed out) \u2014 check your internet connection and try again.");
}

TEST(HttpAgent, a_connection_that_cannot_be_made_fails_and_one_that_times_out_says_so) {
    // A bound socket that does not listen refuses connections.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the system choose a free port, and getsockname then reads back which one it was.
    // The socket stays open during the request so that no other program can take the port and
    // answer.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // An entry with an empty host and port applies to every connection, so the TMDB address leads
    // to the chosen port. The proxy from the environment is turned off because it would otherwise
    // take the connection itself.
    HttpAgentOptions options{.connect_timeout = 2s,
                             .total_timeout = 5s,
                             .ca_file = test::test_certificates().ca_cert,
                             .connect_to = {"::127.0.0.1:" + std::to_string(ntohs(address.sin_port))},
                             .use_environment_proxy = false};
    auto refused = HttpAgent(options).send(HttpRequest{.url = tmdb_url});
    ::close(fd);
    ASSERT_FALSE(refused);
    EXPECT_EQ(failure_text(refused),
              "Couldn't reach TMDB (the connection failed) \u2014 check your internet connection and try again.");

    // A listening socket that never answers the TLS handshake: the connect
    // phase ends in a time-out.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    // getsockname has written the first socket's port into this structure. It must go back to 0,
    // or the second bind would ask for that old port.
    address.sin_port = 0;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing ever accepts the connection. The system still completes the TCP part for a listening
    // socket, so the client gets as far as TLS and waits there.
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // This is far below the total of 5 s, so the limit that runs out is the one for connecting.
    options.connect_timeout = 300ms;
    options.connect_to = {"::127.0.0.1:" + std::to_string(ntohs(address.sin_port))};
    auto stalled = HttpAgent(options).send(HttpRequest{.url = tmdb_url});
    ::close(silent);
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().timed_out);
    EXPECT_EQ(failure_text(stalled),
              "Couldn't reach TMDB (it timed out) \u2014 check your internet connection and try again.");
}

TEST(HttpAgent, a_server_certificate_from_an_unknown_authority_fails_the_connection) {
    HttpsStub stub;
    HttpAgentOptions options = stub.agent_options();
    options.ca_file.reset();  // the system's roots know nothing of the test CA
    auto result = HttpAgent(options).send(HttpRequest{.url = tmdb_url});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TransportFailure::Connection);
    // The handshake fails before any HTTP is sent, so the stub records no request.
    EXPECT_EQ(stub.request_count(), 0u);
}

TEST(HttpAgent, a_body_cut_short_is_a_dropped_connection) {
    HttpsStub stub;
    // The status line promises success, but only 100 of the 5000 bytes arrive. A partial body must
    // not be handed over as if it were whole.
    stub.push_reply(StubReply{.status = 200, .body = std::string(5000, 'x'), .cut_after = 100});
    auto result = HttpAgent(stub.agent_options()).send(HttpRequest{.url = tmdb_url});
    ASSERT_FALSE(result);
    EXPECT_EQ(failure_text(result),
              "Couldn't reach TMDB (the connection dropped) \u2014 check your internet connection and try again.");
}

TEST(HttpAgent, replies_without_a_valid_status_line_are_not_valid_http) {
    // The first reply has no HTTP status line at all, and the second has one whose status is not a
    // number. Both pass TLS first, so the fault lies in the reply and not in the connection.
    for (const char* raw : {"GARBAGE\r\n\r\n{}", "HTTP/1.1 abc Broken\r\nContent-Length: 2\r\n\r\n{}"}) {
        RawTlsStub stub(raw);
        auto result = HttpAgent(stub.agent_options()).send(HttpRequest{.url = tmdb_url});
        ASSERT_FALSE(result) << raw;
        EXPECT_EQ(failure_text(result),
                  "Couldn't reach TMDB (the reply was not valid HTTP) \u2014 check your "
                  "internet connection and try again.")
            << raw << " / " << result.error().detail;
    }
}

TEST(HttpAgent, a_body_over_the_cap_fails_whether_or_not_its_length_is_declared) {
    // The fault this guards against: before the cap, a reply could grow
    // without bound for the whole 20 seconds.
    HttpsStub stub;
    HttpAgentOptions options = stub.agent_options();
    options.max_body_bytes = 1000;
    const HttpAgent agent(options);
    // With a declared length the size is known from the headers. A chunked reply does not announce
    // it, so the bytes have to be counted as they come in.
    for (bool chunked : {false, true}) {
        stub.push_reply(StubReply{.status = 200, .body = std::string(1001, 'x'), .chunked = chunked});
        auto result = agent.send(HttpRequest{.url = tmdb_url});
        ASSERT_FALSE(result) << chunked;
        EXPECT_EQ(result.error().kind, TransportFailure::BodyTooLarge) << result.error().detail;
        // The text names 8 MiB whatever cap the agent was given; here it was 1000 bytes.
        EXPECT_EQ(failure_text(result), "TMDB sent a reply larger than 8 MiB, which QuillBarrow doesn't read.");
    }
    // The cap is inclusive: 1000 bytes pass and 1001 fail.
    stub.push_reply(StubReply{.status = 200, .body = std::string(1000, 'x'), .chunked = true});
    auto exact = agent.send(HttpRequest{.url = tmdb_url});
    ASSERT_TRUE(exact) << exact.error().detail;
    EXPECT_EQ(exact->body.size(), 1000u);
}

TEST(HttpAgent, the_default_cap_is_eight_mebibytes) {
    HttpsStub stub;
    HttpAgentOptions options = stub.agent_options();
    options.max_body_bytes = max_reply_body_bytes;
    // One byte more than 8 MiB, sent in chunks, so that the real limit is reached by counting and
    // not by reading a length.
    stub.push_reply(StubReply{.status = 200, .body = std::string(max_reply_body_bytes + 1, 'x'), .chunked = true});
    auto result = HttpAgent(options).send(HttpRequest{.url = tmdb_url});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TransportFailure::BodyTooLarge);
}

TEST(SharedHttpAgent, serves_many_threads_at_once_and_can_be_pointed_at_a_stub) {
    HttpsStub stub;
    // Each reply repeats the path it was asked for. A thread can then tell its own answer from one
    // meant for another thread.
    stub.set_handler([](const test::StubRequest& request) { return StubReply{.status = 200, .body = request.path}; });
    test::SharedAgentDiversion diversion(stub.agent_options());
    std::atomic<int> right = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value, because the loop changes t while the threads are
        // already running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                const std::string path = "/3/t" + std::to_string(t) + "/" + std::to_string(i);
                auto reply = shared_http_agent()->send(HttpRequest{.url = "https://api.themoviedb.org" + path});
                // Threads only count their good replies. The checks wait until all of them have
                // joined, when the total must be 8 × 3 = 24.
                if (reply && reply->body == path) ++right;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(right.load(), 24);
    EXPECT_EQ(stub.request_count(), 24u);
}

TEST(TestConnectionSettings, are_read_from_the_two_variables_and_empty_ones_count_as_unset) {
    struct Case {
        const char* connect_to;
        const char* ca_file;
        TestConnectionSettings expected;
    };
    // A null pointer stands for a variable that is not set. Entries are split at commas, trimmed
    // and dropped when blank, so " , ," gives none and the trailing comma in the fifth row adds
    // nothing.
    const std::vector<Case> cases = {
        {nullptr, nullptr, {}},
        {"", "", {}},
        {" , ,", nullptr, {}},
        {"api.themoviedb.org:443:127.0.0.1:4431", nullptr, {.connect_to = {"api.themoviedb.org:443:127.0.0.1:4431"}}},
        {"a.test:443:127.0.0.1:1, ::127.0.0.1:2,",
         "/tmp/ca.pem",
         {.connect_to = {"a.test:443:127.0.0.1:1", "::127.0.0.1:2"}, .ca_file = "/tmp/ca.pem"}},
        {nullptr, "/tmp/ca.pem", {.connect_to = {}, .ca_file = "/tmp/ca.pem"}},
    };
    for (const auto& c : cases) {
        // The variables are set anew for each case and belong to the loop body, so one case cannot
        // leak into the next.
        test::ScopedEnv connect_to(test_connect_to_variable, c.connect_to);
        test::ScopedEnv ca_file(test_ca_file_variable, c.ca_file);
        const TestConnectionSettings read = test_connection_settings_from_environment();
        EXPECT_EQ(read, c.expected) << (c.connect_to ? c.connect_to : "(unset)") << " / "
                                    << (c.ca_file ? c.ca_file : "(unset)");
        // The settings count as empty only when both parts are missing; a CA file alone is enough
        // to make them active.
        EXPECT_EQ(read.empty(), c.expected.connect_to.empty() && !c.expected.ca_file);
    }
    EXPECT_EQ(describe_test_connection_settings(
                  {.connect_to = {"a.test:443:127.0.0.1:1", "::127.0.0.1:2"}, .ca_file = "/tmp/ca.pem"}),
              "connect-to a.test:443:127.0.0.1:1, ::127.0.0.1:2; CA file /tmp/ca.pem");
    // A part that is not set is left out together with its separator.
    EXPECT_EQ(describe_test_connection_settings({.connect_to = {}, .ca_file = "/c.pem"}), "CA file /c.pem");
}

TEST(TestConnectionSettings, are_added_after_the_options_own_entries_and_keep_a_ca_file_already_set) {
    HttpAgentOptions options;
    options.connect_to = {"x.test:443:127.0.0.1:9"};
    add_test_connection_settings(options, {.connect_to = {"::127.0.0.1:1"}, .ca_file = "/t.pem"});
    EXPECT_EQ(options.connect_to, (std::vector<std::string>{"x.test:443:127.0.0.1:9", "::127.0.0.1:1"}));
    EXPECT_EQ(options.ca_file, std::filesystem::path("/t.pem"));
    // The second call brings no entries and a different CA file. The list keeps its two entries,
    // and the file that is already set wins over the new one.
    add_test_connection_settings(options, {.connect_to = {}, .ca_file = "/other.pem"});
    EXPECT_EQ(options.ca_file, std::filesystem::path("/t.pem"));
    EXPECT_EQ(options.connect_to.size(), 2u);
}

// The settings are the only thing that sends the default agents to the stub
// and makes them trust its CA: nothing of the stub's own options is used.
TEST(TestConnectionSettings, in_use_send_the_shared_and_default_agents_to_the_stub_and_trust_its_ca) {
    HttpsStub stub;
    stub.set_handler([](const test::StubRequest& request) {
        return StubReply{.status = 200, .body = "from the stub for " + request.host};
    });
    // The entry covers this one host on port 443 only, unlike the entries with an empty host,
    // which match everything.
    const std::string entry = "api.themoviedb.org:443:127.0.0.1:" + std::to_string(stub.port());

    // Only the mapping: the stub's CA is not among the system's roots.
    use_test_connection_settings({.connect_to = {entry}, .ca_file = std::nullopt});
    auto untrusted = shared_http_agent()->send(HttpRequest{.url = tmdb_url});
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, TransportFailure::Connection) << untrusted.error().detail;
    // The mapping did lead to the stub, but the certificate was refused before a request could be
    // sent.
    EXPECT_EQ(stub.request_count(), 0u);

    use_test_connection_settings({.connect_to = {entry}, .ca_file = test::test_certificates().ca_cert});
    // The options are copied while the settings are in force, so an agent built from them later
    // still goes to the stub. This shows that the settings reach new agents as well as the shared
    // one.
    const HttpAgentOptions defaults = default_http_agent_options();
    auto shared = shared_http_agent()->send(HttpRequest{.url = tmdb_url});
    auto built = HttpAgent(defaults).send(HttpRequest{.url = tmdb_url});

    // The settings apply to the whole process, so they are cleared before the checks below. A
    // failed ASSERT leaves the test at once and would otherwise leave later tests pointed at a
    // stub that is gone.
    use_test_connection_settings({});
    const HttpAgentOptions restored = shared_http_agent()->options();

    ASSERT_TRUE(shared) << shared.error().detail;
    EXPECT_EQ(shared->body, "from the stub for api.themoviedb.org");
    ASSERT_TRUE(built) << built.error().detail;
    EXPECT_EQ(built->body, "from the stub for api.themoviedb.org");
    // One request from the shared agent and one from the agent built here; the refused attempt is
    // not among them.
    EXPECT_EQ(stub.request_count(), 2u);
    // The settings add only the mapping and the CA file; the usual time limits stay as they are.
    EXPECT_EQ(defaults.connect_timeout, 10s);
    EXPECT_EQ(defaults.total_timeout, 20s);
    // A fresh look at the shared agent after clearing shows neither the CA file nor the mapping.
    EXPECT_FALSE(restored.ca_file);
    EXPECT_TRUE(restored.connect_to.empty());
}

}  // namespace
}  // namespace qb::metadata
