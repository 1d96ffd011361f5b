/*
 * Downloads a poster and returns it as a data: URL, following redirects itself so that every
 * address is checked before it is requested. download_poster loops through check, request and
 * redirect until a reply isn't a redirect, then tests the body's size and leading bytes and
 * encodes it. Diverted connection options are the only shared state here, and a mutex guards them.
 * The poster cache belongs to the caller.
 */
#include "core/metadata/poster_fetch.h"

#include <algorithm>
#include <mutex>

#include "core/log/diagnostics_log.h"
#include "core/metadata/request_errors.h"
#include "core/support/unicode_case.h"

namespace qb::metadata {
namespace {

constexpr std::string_view https_prefix = "https://";

// Leaves out ":", "@" and "[", so a host with a port, user information or an IPv6 literal is
// refused.
bool plain_host_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::mutex& poster_diversion_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Use only with poster_diversion_mutex held.
std::optional<HttpAgentOptions>& diversion() {
    static std::optional<HttpAgentOptions> options;
    return options;
}

// Where a redirect's Location leads from the current host.
std::string redirect_target(std::string_view location, std::string_view host) {
    // Must come before the single-slash test, which would match too: "//host/a.jpg" names a new
    // host, while "/a.jpg" stays on the current one.
    if (location.starts_with("//")) return "https:" + std::string(location);
    if (location.starts_with("/")) return std::string(https_prefix) + std::string(host) + std::string(location);
    // Anything else is passed on as it stands; the next round's address check refuses it unless it
    // is a full https address.
    return std::string(location);
}

std::expected<std::string, std::string> refuse(std::string text) {
    log::log_line(log::Level::Warn, "refused to fetch a poster: " + text);
    return std::unexpected(std::move(text));
}

}  // namespace

std::expected<std::string, std::string> check_poster_address(std::string_view url, std::string_view label) {
    const std::string name(label);
    if (url.size() < https_prefix.size() || !url.starts_with(https_prefix)) {
        return std::unexpected(name + " is not https");
    }
    const std::string_view rest = url.substr(https_prefix.size());
    // Without a path, query or fragment the search gives npos, and the whole rest is the host.
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty()) return std::unexpected(name + " has no host");
    if (!std::ranges::all_of(host, plain_host_byte)) return std::unexpected(name + " host is not a plain hostname");
    std::string lower = support::to_ascii_lower(host);
    // The whole name must match, so a subdomain of a listed host or a name with a trailing dot is
    // refused; upper-case letters are fine.
    if (std::ranges::find(poster_hosts, std::string_view(lower)) == poster_hosts.end()) {
        return std::unexpected(name + " points at " + lower + ", which is not a host this app fetches posters from");
    }
    return lower;
}

std::optional<std::string_view> poster_media_type(std::string_view body) {
    if (body.size() >= 3 && body.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (body.size() >= 8 && body.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return "image/png";
    if (body.size() >= 6 && (body.starts_with("GIF87a") || body.starts_with("GIF89a"))) return "image/gif";
    // Bytes 4 to 7 of a RIFF file hold its length and vary, so the format name is compared at
    // offset 8.
    if (body.size() >= 13 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

std::string to_base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise extend its
        // sign over the neighbouring bits.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t left = bytes.size() - i;
    // One byte left gives two characters and two "=", two bytes give three and one "=": "M"
    // becomes "TQ==" and "Ma" becomes "TWE=".
    if (left > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += left == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

HttpAgentOptions poster_agent_options() {
    HttpAgentOptions options = default_http_agent_options();
    {
        std::lock_guard lock(poster_diversion_mutex());
        if (diversion()) options = *diversion();
    }
    // Set after the diversion is applied, so diverted options can't loosen them. Following
    // redirects in the client would skip the address check in download_poster.
    options.follow_redirects = false;
    options.max_redirects = 0;
    options.max_body_bytes = poster_body_limit;
    return options;
}

void divert_poster_agent(std::optional<HttpAgentOptions> options) {
    std::lock_guard lock(poster_diversion_mutex());
    diversion() = std::move(options);
}

std::expected<std::string, std::string> download_poster(std::string_view url) {
    // The options are read once here; a diversion set during the download doesn't affect it.
    const HttpAgent agent(poster_agent_options());
    std::string current(url);
    std::string_view label = "poster URL";
    std::size_t requests = 0;
    for (;;) {
        // Runs for the first address and again for each redirect target. The host it returns also
        // serves the error texts and redirects that give only a path.
        auto host = check_poster_address(current, label);
        if (!host) return refuse(std::move(host.error()));

        ++requests;
        auto reply = agent.send(HttpRequest{.method = "GET", .url = current, .headers = {}, .body = {}});
        if (!reply) {
            const HttpFailure& failure = reply.error();
            // Only a size failure without a status gets this text; one with a status goes on to
            // the two general cases below.
            if (failure.kind == TransportFailure::BodyTooLarge && !failure.status()) {
                return std::unexpected("poster is larger than this app will download");
            }
            if (failure.while_reading_body) return std::unexpected("could not read the poster: " + failure.detail);
            return std::unexpected(request_failure_message(*host, std::nullopt, failure));
        }

        if (reply->status >= 300 && reply->status <= 399) {
            // A 3xx reply without a Location leads nowhere, so it is reported as a plain HTTP
            // status.
            const auto location = reply->header("Location");
            if (!location) return std::unexpected(http_status_message(*host, std::nullopt, reply->status));
            current = redirect_target(*location, *host);
            label = "poster redirect";
            // Counts requests already sent: the fourth redirect leads to the fifth request, and a
            // redirect from that one ends here.
            if (requests >= poster_request_limit) return std::unexpected("the poster redirected too many times");
            continue;
        }

        const std::string& body = reply->body;
        if (body.size() > poster_body_limit) return std::unexpected("poster is larger than this app will download");
        // The type comes from the bytes, not from a header, so an HTML error page sent with status
        // 200 is refused.
        const auto media_type = poster_media_type(body);
        if (!media_type) return std::unexpected("the poster URL did not return an image");
        return "data:" + std::string(*media_type) + ";base64," + to_base64(body);
    }
}

void remember_poster(std::unordered_map<std::string, std::string>& cache, const std::string& url,
                     const std::string& data_url) {
    // The test doesn't look for url first, so storing an address again in a full cache empties it
    // too. With 60 entries held, one remains afterwards.
    if (cache.size() >= poster_cache_limit) cache.clear();
    cache.insert_or_assign(url, data_url);
}

}  // namespace qb::metadata
