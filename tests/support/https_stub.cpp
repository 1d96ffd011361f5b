/*
 * Runs HTTPS servers on the loopback address for tests of the HTTP agent, with certificates made
 * by the openssl program on first use. One server records requests and answers from a queue or a
 * handler; the other sends fixed bytes over TLS whatever it is asked. Both hand out agent options
 * that trust the test CA and lead connections to their own port. Serving happens on background
 * threads, so replies and recorded requests are shared under a mutex, and the destructors stop and
 * join before anything is freed.
 */
#include "tests/support/https_stub.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "core/tools/tool_runner.h"
#include "tests/support/temp_dir.h"

namespace qb::test {
namespace {

// Throws both when the program cannot start and when it exits with a non-zero code, so later steps
// never work on missing files.
void run_openssl(const std::vector<std::string>& args) {
    auto output = tools::run_tool_output(tools::ToolCommand{.program = "/usr/bin/openssl", .args = args});
    if (!output) throw std::runtime_error("openssl could not start: " + output.error());
    if (output->exit_code != 0) throw std::runtime_error("openssl failed: " + output->stderr_bytes);
}

// The order matters: the CA signs the server's request, so its key and certificate must exist
// first, and the signing step reads the extension file.
TestCertificates make_certificates(const std::filesystem::path& dir) {
    const std::filesystem::path ca_key = dir / "ca.key";
    const std::filesystem::path csr = dir / "server.csr";
    const std::filesystem::path extensions = dir / "server.ext";
    TestCertificates certs{
        .ca_cert = dir / "ca.pem", .server_cert = dir / "server.pem", .server_key = dir / "server.key"};
    run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 ca_key, "-out", certs.ca_cert, "-days", "2", "-subj", "/CN=QuillBarrow Test CA", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 certs.server_key, "-out", csr, "-subj", "/CN=api.themoviedb.org"});
    // Clients compare the host they asked for with these names, so a test that uses another host
    // needs it added here.
    write_file(extensions,
               "subjectAltName=DNS:api.themoviedb.org,DNS:image.tmdb.org,DNS:m.media-amazon.com,"
               "DNS:*.quillbarrow.test,IP:127.0.0.1\n"
               "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    run_openssl({"x509", "-req", "-in", csr, "-CA", certs.ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out",
                 certs.server_cert, "-days", "2", "-extfile", extensions});
    return certs;
}

metadata::HttpAgentOptions options_for_port(int port, std::chrono::milliseconds total_timeout) {
    return metadata::HttpAgentOptions{
        .connect_timeout = std::chrono::seconds(5),
        .total_timeout = total_timeout,
        .ca_file = test_certificates().ca_cert,
        // An empty host and port match every connection.
        .connect_to = {"::127.0.0.1:" + std::to_string(port)},
        .use_environment_proxy = false,
    };
}

StubRequest recorded(const httplib::Request& request) {
    StubRequest out{.method = request.method, .path = request.target, .query = {},
                    .host = request.get_header_value("Host"), .headers = {}, .body = request.body};
    // A target "/a/b?x=1" becomes the path "/a/b" and the query "x=1"; the query is copied before
    // the path is shortened.
    if (auto mark = out.path.find('?'); mark != std::string::npos) {
        out.query = out.path.substr(mark + 1);
        out.path.resize(mark);
    }
    for (const auto& [name, value] : request.headers) out.headers.emplace(name, value);
    return out;
}

}  // namespace

// Made once for the process, even when threads ask together, so all the stubs share one CA. The
// folder is never deleted through this pointer, which keeps the files valid for servers that end
// late.
const TestCertificates& test_certificates() {
    static TempDir* dir = new TempDir();  // lives as long as the process
    static const TestCertificates certs = make_certificates(dir->path());
    return certs;
}

HttpsStub::HttpsStub() {
    const TestCertificates& certs = test_certificates();
    m_server = std::make_unique<httplib::SSLServer>(certs.server_cert.c_str(), certs.server_key.c_str());
    if (!m_server->is_valid()) throw std::runtime_error("the test HTTPS server could not load its certificate");
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        StubRequest seen = recorded(request);
        // The request is recorded before the delay, so a test can see it counted while the client
        // is still waiting.
        StubReply reply = next_reply(seen);
        wait(reply.delay);
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        if (reply.cut_after) {
            // The provider runs after this handler has returned, so the body needs an owner that
            // outlives `reply`.
            auto body = std::make_shared<std::string>(std::move(reply.body));
            const std::size_t cut = std::min(*reply.cut_after, body->size());
            // The full size is announced but only `cut` bytes are sent: with a body of 1000 and a
            // cut of 100 the client is promised 1000 bytes and gets 100.
            response.set_content_provider(body->size(), reply.content_type,
                                          [body, cut](std::size_t, std::size_t, httplib::DataSink& sink) {
                                              sink.write(body->data(), cut);
                                              return false;  // drops the connection
                                          });
        } else if (reply.chunked) {
            auto body = std::make_shared<std::string>(std::move(reply.body));
            response.set_chunked_content_provider(reply.content_type,
                                                  [body](std::size_t offset, httplib::DataSink& sink) {
                                                      constexpr std::size_t piece = 64 * 1024;
                                                      if (offset >= body->size()) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      // A body of 150000 bytes goes out as 65536, 65536
                                                      // and 18928; the next call has an offset of 150000
                                                      // and ends the stream.
                                                      const std::size_t n = std::min(piece, body->size() - offset);
                                                      return sink.write(body->data() + offset, n);
                                                  });
        } else {
            response.set_content(reply.body, reply.content_type);
        }
    };
    m_server->Get(".*", handle);
    m_server->Post(".*", handle);
    // Binding happens before the thread starts, so the port is known, and a failure can be thrown
    // to the test.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("the test HTTPS server could not bind a port");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Wakes delayed handlers before stopping the server, since the join would otherwise wait out their
// delays. The lock is released first because those handlers need it to wake.
HttpsStub::~HttpsStub() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopping_cv.notify_all();
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

void HttpsStub::push_reply(StubReply reply) {
    std::lock_guard lock(m_mutex);
    m_replies.push_back(std::move(reply));
}

void HttpsStub::set_handler(std::function<StubReply(const StubRequest&)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<StubRequest> HttpsStub::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t HttpsStub::request_count() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

metadata::HttpAgentOptions HttpsStub::agent_options(std::chrono::milliseconds total_timeout) const {
    return options_for_port(m_port, total_timeout);
}

// Queued replies go first, each used once, then the handler, then status 599 when neither is
// there. The handler is copied and called without the lock, so it may itself call push_reply() or
// requests() without a deadlock.
StubReply HttpsStub::next_reply(const StubRequest& request) {
    std::function<StubReply(const StubRequest&)> handler;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        if (!m_replies.empty()) {
            StubReply reply = std::move(m_replies.front());
            m_replies.pop_front();
            return reply;
        }
        handler = m_handler;
    }
    if (handler) return handler(request);
    return StubReply{.status = 599};
}

// Waiting releases the mutex, so other requests are still served meanwhile. The predicate ignores
// stray wake-ups and returns at once if stopping has already begun.
void HttpsStub::wait(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return;
    std::unique_lock lock(m_mutex);
    m_stopping_cv.wait_for(lock, delay, [this] { return m_stopping; });
}

SharedAgentDiversion::SharedAgentDiversion(metadata::HttpAgentOptions options) {
    metadata::divert_shared_http_agent(std::move(options));
}

// Passes no options rather than the earlier ones, so diversions are not meant to be nested.
SharedAgentDiversion::~SharedAgentDiversion() { metadata::divert_shared_http_agent(std::nullopt); }

RawTlsStub::RawTlsStub(std::string reply_bytes) : m_reply(std::move(reply_bytes)) {
    const TestCertificates& certs = test_certificates();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, certs.server_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, certs.server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (context) SSL_CTX_free(context);
        throw std::runtime_error("the raw TLS stub could not load its certificate");
    }
    m_context = context;
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so the system picks a free one and getsockname() reads it back.
    if (m_listen_fd < 0 || ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen_fd, 8) != 0 ||
        ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the raw TLS stub could not listen");
    }
    m_port = ntohs(address.sin_port);
    // Started last, because serve() uses the context and the listening socket.
    m_thread = std::thread([this] { serve(); });
}

// The shutdown makes the blocked accept fail, which ends serve(). Only after the join are the
// socket and the context released, as the thread uses both.
RawTlsStub::~RawTlsStub() {
    ::shutdown(m_listen_fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listen_fd);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

metadata::HttpAgentOptions RawTlsStub::agent_options(std::chrono::milliseconds total_timeout) const {
    return options_for_port(m_port, total_timeout);
}

// Handles one connection at a time; a failed handshake, as when a client rejects the certificate,
// only ends that connection.
void RawTlsStub::serve() {
    for (;;) {
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // shut down
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char buffer[4096];
            // Reads up to the blank line that ends the headers, which may arrive in several
            // pieces; a request body is not waited for.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            // The bytes go out unchanged, so a test can send replies that a proper HTTP server
            // would not produce.
            SSL_write(ssl, m_reply.data(), static_cast<int>(m_reply.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }
}

}  // namespace qb::test
