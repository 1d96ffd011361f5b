/*
 * Sends an https request through a fresh libcurl handle and turns the outcome into a reply or a
 * classified failure. HttpAgent::send checks the scheme, sets the options and runs the transfer,
 * while write_body and read_header fill objects on its stack; a libcurl error then goes through
 * failure_from_code, and a status of 400 or above becomes a failure that carries the reply. Calls
 * on one agent share only its constant options. The process-wide agent and the test connection
 * settings live in function-local statics, each behind its own mutex, and the settings must be
 * stored before an agent is built from them.
 */
#include "core/metadata/http_agent.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

#include "core/support/text_lines.h"
#include "core/support/unicode_case.h"

namespace qb::metadata {
namespace {

// Concurrent first callers wait here until the global set-up has finished; later calls return at
// once.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Takes ownership of the grown list only on success. On failure libcurl leaves the old list as it
// was, and the caller's pointer still owns it.
bool append_to_list(CurlList& list, const std::string& entry) {
    curl_slist* grown = curl_slist_append(list.get(), entry.c_str());
    if (!grown) return false;
    // Appending to a non-empty list returns the same head pointer. Without the release, reset
    // would free the very list it has just been given.
    list.release();
    list.reset(grown);
    return true;
}

// What write_body needs during one transfer. The pointers are borrowed from send's stack and its
// caller, so they hold only while curl_easy_perform runs; `headers` is the vector read_header
// fills.
struct BodySink {
    std::string body;
    std::size_t limit = 0;
    bool overflowed = false;
    CURL* handle = nullptr;
    const HttpRequest* request = nullptr;
    const std::vector<std::pair<std::string, std::string>>* headers = nullptr;
};

extern "C" std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t bytes = size * count;
    // The body never grows past the limit, so the subtraction can't wrap, whereas adding the sizes
    // could. With a limit of 100 and 90 bytes held, a piece of 10 is taken and one of 11 stops the
    // transfer.
    if (bytes > sink->limit - sink->body.size()) {
        // libcurl will report just a write error for this stop; the flag lets failure_from_code
        // tell it from other errors.
        sink->overflowed = true;
        return 0;  // makes libcurl stop with a write error
    }
    sink->body.append(data, bytes);
    if (sink->request && sink->request->on_body_piece) {
        // The status is asked for at each piece, from the handle in mid-transfer. The view passed
        // on points into libcurl's buffer and is valid only during the call, so a callback that
        // wants the bytes later must copy them.
        long status = 0;
        curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
        sink->request->on_body_piece(static_cast<std::uint16_t>(status), *sink->headers, std::string_view(data, bytes));
    }
    return bytes;
}

// Collects the header lines of the reply; a new status line (a redirect
// followed, an interim reply) starts the list afresh.
extern "C" std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        headers->clear();
        return bytes;
    }
    const auto colon = line.find(':');
    // The blank line that ends the headers lands here. It is skipped but still counted as
    // consumed, since any other return value would abort the transfer.
    if (colon == std::string_view::npos || colon == 0) return bytes;
    std::string_view value = line.substr(colon + 1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(support::trim_ascii_blanks(value)));
    return bytes;
}

// The scheme is checked before libcurl sees the address, so that a plain
// http address is told apart from one libcurl can't parse.
std::optional<TransportFailure> address_problem(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return TransportFailure::InvalidAddress;
    const std::string_view scheme = url.substr(0, colon);
    if (support::equals_ascii_ignoring_case(scheme, "https")) return std::nullopt;
    if (support::equals_ascii_ignoring_case(scheme, "http")) return TransportFailure::Insecure;
    return TransportFailure::UnsupportedScheme;
}

HttpFailure transport_failure(TransportFailure kind, std::string detail, bool timed_out = false) {
    return HttpFailure{.reply = std::nullopt, .kind = kind, .timed_out = timed_out, .detail = std::move(detail)};
}

HttpFailure failure_from_code(CURLcode code, long last_status, const char* error_buffer, bool overflowed) {
    // The error buffer holds the more specific text, but libcurl doesn't fill it for each error;
    // the generic text of the code stands in when it is empty.
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    // Tested before the switch, because an overflow seen by write_body arrives as a write error
    // and would otherwise end up as Io in the default case.
    if (overflowed || code == CURLE_FILESIZE_EXCEEDED) {
        return transport_failure(TransportFailure::BodyTooLarge, std::move(detail));
    }
    switch (code) {
    // The connect limit and the total limit both end in this code, the only one that sets
    // timed_out.
    case CURLE_OPERATION_TIMEDOUT: return transport_failure(TransportFailure::Io, std::move(detail), true);
    case CURLE_URL_MALFORMAT: return transport_failure(TransportFailure::InvalidAddress, std::move(detail));
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The request's own scheme was checked before sending, so this is
        // either a redirect to a scheme other than https (the last reply
        // was the redirect) or a reply whose status line libcurl could not
        // take for HTTP (it says "HTTP/0.9" or "unsupported version").
        if (last_status >= 300 && last_status < 400) {
            // For example, a 302 pointing to a plain http address leaves last_status at 302 and is
            // reported as Insecure.
            return transport_failure(TransportFailure::Insecure, std::move(detail));
        }
        return transport_failure(TransportFailure::MalformedStatusLine, std::move(detail));
    case CURLE_COULDNT_RESOLVE_HOST: return transport_failure(TransportFailure::NameLookup, std::move(detail));
    case CURLE_COULDNT_RESOLVE_PROXY: return transport_failure(TransportFailure::ProxyAddress, std::move(detail));
    case CURLE_PROXY: return transport_failure(TransportFailure::ProxyConnection, std::move(detail));
    // Failures to connect and failures of the TLS set-up share one kind; the detail text keeps
    // them apart.
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE: return transport_failure(TransportFailure::Connection, std::move(detail));
    case CURLE_TOO_MANY_REDIRECTS: return transport_failure(TransportFailure::TooManyRedirects, std::move(detail));
    case CURLE_WEIRD_SERVER_REPLY:
        // The search leaves out the first letter so that both "Header" and "header" in libcurl's
        // message match.
        return transport_failure(detail.find("eader") != std::string::npos ? TransportFailure::MalformedHeader
                                                                           : TransportFailure::MalformedStatusLine,
                                 std::move(detail));
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION: return transport_failure(TransportFailure::RequestBuild, std::move(detail));
    default:
        // Send and receive errors, a cut reply, nothing at all, a broken
        // HTTP/2 stream, an undecodable body.
        return transport_failure(TransportFailure::Io, std::move(detail));
    }
}

std::mutex& shared_agent_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Read and write this only with shared_agent_mutex held. A null pointer means that the next
// shared_http_agent call builds an agent.
std::shared_ptr<const HttpAgent>& shared_agent_slot() {
    static std::shared_ptr<const HttpAgent> agent;
    return agent;
}

// Separate from the agent's mutex. The functions below never hold both at once, so no lock order
// has to be kept.
std::mutex& test_settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

TestConnectionSettings& test_settings_slot() {
    static TestConnectionSettings settings;
    return settings;
}

}  // namespace

// Returns a copy, which outlives the reply. A header present with an empty value gives an empty
// string, not nullopt.
std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (support::equals_ascii_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

// The global set-up is finished before send can create a handle; otherwise curl_easy_init would do
// it implicitly, possibly from several threads at once.
HttpAgent::HttpAgent(HttpAgentOptions options) : m_options(std::move(options)) { init_curl_once(); }

std::expected<HttpReply, HttpFailure> HttpAgent::send(const HttpRequest& request) const {
    if (auto problem = address_problem(request.url)) {
        return std::unexpected(transport_failure(*problem, "refused address"));
    }
    CurlEasy easy(curl_easy_init());
    if (!easy) return std::unexpected(transport_failure(TransportFailure::RequestBuild, "curl_easy_init failed"));
    CURL* handle = easy.get();

    // Zeroed because failure_from_code takes an empty first character to mean that libcurl wrote
    // no message.
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::vector<std::pair<std::string, std::string>> reply_headers;
    BodySink sink{.body = {},
                  .limit = m_options.max_body_bytes,
                  .overflowed = false,
                  .handle = handle,
                  .request = &request,
                  .headers = &reply_headers};
    CurlList headers;
    CurlList connect_to;
    for (const auto& [name, value] : request.headers) {
        if (!append_to_list(headers, name + ": " + value)) {
            return std::unexpected(transport_failure(TransportFailure::RequestBuild, "out of memory"));
        }
    }
    for (const auto& entry : m_options.connect_to) {
        if (!append_to_list(connect_to, entry)) {
            return std::unexpected(transport_failure(TransportFailure::RequestBuild, "out of memory"));
        }
    }

    bool set_ok = true;
    // Records a refusal instead of returning, so one check after the last option covers them all.
    // curl_easy_setopt is variadic and converts nothing, so each value must already have the type
    // its option expects: hence 1L and the casts.
    auto set = [&](CURLoption option, auto value) {
        if (curl_easy_setopt(handle, option, value) != CURLE_OK) set_ok = false;
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, m_options.follow_redirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, m_options.max_redirects);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.total_timeout.count()));
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_options.max_body_bytes));
    set(CURLOPT_WRITEFUNCTION, &write_body);
    set(CURLOPT_WRITEDATA, &sink);
    set(CURLOPT_HEADERFUNCTION, &read_header);
    set(CURLOPT_HEADERDATA, &reply_headers);
    if (m_options.ca_file) set(CURLOPT_CAINFO, m_options.ca_file->c_str());
    if (connect_to) set(CURLOPT_CONNECT_TO, connect_to.get());
    // "*" matches every host, which turns off proxies taken from the environment.
    if (!m_options.use_environment_proxy) set(CURLOPT_NOPROXY, "*");
    if (headers) set(CURLOPT_HTTPHEADER, headers.get());
    // libcurl doesn't copy the POST body; the pointer stays good because the request outlives this
    // blocking call. The explicit size lets a body with zero bytes in it go out whole. GET needs
    // no option, being libcurl's default.
    if (request.method == "POST") {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(CURLOPT_POSTFIELDS, request.body.c_str());
    } else if (request.method != "GET") {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // Without this stop, a libcurl that refused an option, say the https-only protocol list, would
    // send the request without that restriction.
    if (!set_ok) {
        return std::unexpected(transport_failure(TransportFailure::RequestBuild, "unsupported request option"));
    }

    const CURLcode code = curl_easy_perform(handle);
    // Stays 0 when no status line arrived. An HTTP error status is not a libcurl error here, so a
    // 404 still gives CURLE_OK.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        HttpFailure failure = failure_from_code(code, status, error_buffer, sink.overflowed);
        // A connection cut after a 200 sets this; one lost before any status (0) or after a
        // redirect (302) doesn't. An oversized body is left out because the limit ended it, not
        // the connection.
        failure.while_reading_body = status >= 100 && status < 300 && failure.kind != TransportFailure::BodyTooLarge;
        return std::unexpected(std::move(failure));
    }
    HttpReply reply{.status = static_cast<std::uint16_t>(status),
                    .body = std::move(sink.body),
                    .headers = std::move(reply_headers)};
    // A 3xx that wasn't followed is below this bound and is returned as a normal reply. For a
    // failure built here `kind` is only a filler, so callers should look at `reply` first.
    if (status >= 400) {
        return std::unexpected(HttpFailure{.reply = std::move(reply),
                                           .kind = TransportFailure::Io,
                                           .timed_out = false,
                                           .detail = "HTTP " + std::to_string(status)});
    }
    return reply;
}

TestConnectionSettings test_connection_settings_from_environment() {
    TestConnectionSettings settings;
    if (const char* value = std::getenv(test_connect_to_variable)) {
        std::string_view rest = value;
        // Each round takes the text up to the next comma, or all that is left, and drops blank
        // entries: "a, ,b" gives "a" and "b".
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view entry = support::trim_ascii_blanks(rest.substr(0, comma));
            if (!entry.empty()) settings.connect_to.emplace_back(entry);
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
    }
    if (const char* value = std::getenv(test_ca_file_variable); value != nullptr && *value != '\0') {
        settings.ca_file = std::filesystem::path(value);
    }
    return settings;
}

std::string describe_test_connection_settings(const TestConnectionSettings& settings) {
    std::string text;
    if (!settings.connect_to.empty()) {
        text = "connect-to ";
        for (std::size_t i = 0; i < settings.connect_to.size(); ++i) {
            if (i != 0) text += ", ";
            text += settings.connect_to[i];
        }
    }
    if (settings.ca_file) {
        if (!text.empty()) text += "; ";
        text += "CA file " + settings.ca_file->string();
    }
    return text;
}

void add_test_connection_settings(HttpAgentOptions& options, const TestConnectionSettings& settings) {
    options.connect_to.insert(options.connect_to.end(), settings.connect_to.begin(), settings.connect_to.end());
    if (settings.ca_file && !options.ca_file) options.ca_file = settings.ca_file;
}

void use_test_connection_settings(TestConnectionSettings settings) {
    {
        // This lock ends with its block, before the agent's mutex is taken. The settings go in
        // first, since an agent rebuilt between a reset and the store would still have the old
        // ones.
        std::lock_guard lock(test_settings_mutex());
        test_settings_slot() = std::move(settings);
    }
    // An agent built before now was built without them.
    std::lock_guard lock(shared_agent_mutex());
    // Drops only the slot's share; a caller in the middle of a request keeps the old agent alive
    // through its own pointer.
    shared_agent_slot().reset();
}

HttpAgentOptions default_http_agent_options() {
    HttpAgentOptions options;
    std::lock_guard lock(test_settings_mutex());
    add_test_connection_settings(options, test_settings_slot());
    return options;
}

std::shared_ptr<const HttpAgent> shared_http_agent() {
    // Worked out on each call, though used only when the slot is empty, so that the settings mutex
    // is released before the agent's is taken.
    HttpAgentOptions defaults = default_http_agent_options();
    std::lock_guard lock(shared_agent_mutex());
    auto& slot = shared_agent_slot();
    // Built under the lock, so two first callers can't each make an agent.
    if (!slot) slot = std::make_shared<const HttpAgent>(std::move(defaults));
    return slot;
}

void divert_shared_http_agent(std::optional<HttpAgentOptions> options) {
    // Built before locking, because the default options take the settings mutex. The filled slot
    // then keeps shared_http_agent from building its own.
    auto agent = std::make_shared<const HttpAgent>(options ? std::move(*options) : default_http_agent_options());
    std::lock_guard lock(shared_agent_mutex());
    shared_agent_slot() = std::move(agent);
}

}  // namespace qb::metadata
