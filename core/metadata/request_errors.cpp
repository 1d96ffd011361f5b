/*
 * Decides whether a request may go out and words the outcome when one fails.
 * request_failure_message chooses between three texts: the status sentence when the server
 * replied, a sentence for an oversized body, and otherwise "Couldn't reach" with the phrase from
 * transport_reason. The offline flag is read afresh on each call, so switching it affects the next
 * request without any reset.
 */
#include "core/metadata/request_errors.h"

#include <cstdio>

#include "core/log/diagnostics_log.h"
#include "core/settings/settings.h"
#include "core/support/json_reader.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::metadata {
namespace {

// The timeout is tested first, so it wins over whatever kind the failure also carries. The switch
// has no default: a kind without a case of its own ends in the sentence after it.
std::string_view transport_reason(const HttpFailure& failure) {
    if (failure.timed_out) return "it timed out";
    switch (failure.kind) {
    case TransportFailure::NameLookup: return "the address lookup failed";
    case TransportFailure::Connection: return "the connection failed";
    case TransportFailure::TooManyRedirects: return "too many redirects";
    case TransportFailure::MalformedStatusLine:
    case TransportFailure::MalformedHeader: return "the reply was not valid HTTP";
    case TransportFailure::Io: return "the connection dropped";
    case TransportFailure::ProxyAddress:
    case TransportFailure::ProxyConnection:
    case TransportFailure::ProxyAuthorisation: return "the proxy failed";
    case TransportFailure::InvalidAddress:
    case TransportFailure::UnsupportedScheme:
    case TransportFailure::Insecure:
    case TransportFailure::RequestBuild:
    // An oversized body does not get this far from request_failure_message, which words it
    // separately; when it also timed out, the first line here has already answered.
    case TransportFailure::BodyTooLarge: break;
    }
    return "the request was malformed";
}

}  // namespace

std::expected<void, std::string> offline_gate(std::string_view label) {
    if (!settings::offline_flag().load()) return {};
    log::log_line(log::Level::Info, "blocked by offline mode: " + std::string(label));
    return std::unexpected(std::string(label) +
                           " needs the network, and Work Offline is on. Turn it off in Settings to use this.");
}

std::string cannot_search_message() {
    // Work Offline is named first, since while it is on a missing provider is not what the user
    // needs to hear about.
    if (settings::offline_flag().load()) {
        return "Work Offline is on, so titles are not being looked up \u2014 cannot search.";
    }
    return "No metadata provider is available \u2014 cannot search.";
}

std::string request_failure_message(std::string_view service, std::optional<std::string_view> hint,
                                    const HttpFailure& failure) {
    if (auto status = failure.status()) return http_status_message(service, hint, *status);
    // An oversized body that also timed out skips this text and is reported below as a timeout.
    if (failure.kind == TransportFailure::BodyTooLarge && !failure.timed_out) {
        // The limit is written out as text here, so it does not follow a change of the limit
        // itself.
        return std::string(service) + " sent a reply larger than 8 MiB, which QuillBarrow doesn't read.";
    }
    return "Couldn't reach " + std::string(service) + " (" + std::string(transport_reason(failure)) +
           ") \u2014 check your internet connection and try again.";
}

std::string http_status_message(std::string_view service, std::optional<std::string_view> hint, std::uint16_t status) {
    const std::string name(service);
    const std::string code = std::to_string(status);
    // The hint applies only to refused credentials. Without one, 401 and 403 fall through to the
    // general "refused the request" sentence at the end.
    if ((status == 401 || status == 403) && hint) {
        return name + " rejected the request (HTTP " + code + ") \u2014 " + std::string(*hint) + ".";
    }
    if (status == 404 || status == 410) return name + " couldn't find what was asked for (HTTP " + code + ").";
    if (status == 429) return name + " is getting too many requests (HTTP 429) \u2014 wait a minute and try again.";
    if (status >= 500 && status <= 599) return name + " is having problems (HTTP " + code + ") \u2014 try again later.";
    // Takes each status not matched above, such as 400, or 401 without a hint.
    return name + " refused the request (HTTP " + code + ").";
}

std::expected<nlohmann::json, std::string> read_json_body(const HttpReply& reply) {
    auto value = support::parse_json(reply.body);
    // The parser's failure is turned into plain text, so callers can put their own prefix before
    // it, as tmdb_get does.
    if (!value) return std::unexpected("Failed to read JSON: " + value.error().text());
    return std::move(*value);
}

std::string log_safe_text(std::string_view text) {
    // The repair comes first because the loop's offsets index into valid; taken from the original
    // text they could point at the wrong bytes.
    const std::string valid = utf8::to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    char escape[16];
    for (const utf8::CodePoint c : utf8::code_points(valid)) {
        const char32_t cp = c.value;
        // A line feed becomes the four characters "\x0A", so outside text cannot start a new log
        // line. A backslash already in the text is not doubled, so the escapes cannot be reversed
        // with certainty.
        if (cp < 0x20 || cp == 0x7f) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(cp));
            out += escape;
        } else if ((cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029) {
            std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(cp));
            out += escape;
        } else {
            out.append(valid, c.offset, c.length);
        }
    }
    return out;
}

}  // namespace qb::metadata
