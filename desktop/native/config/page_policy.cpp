/*
 * Puts together the policy text from fixed directives, the hashes handed in and the bridge's port.
 * The port must be the one the bridge listens on, or the browser blocks the page's WebSocket
 * connection.
 */
#include "desktop/native/config/page_policy.h"

namespace qb::config {

std::string bridge_websocket_origin(std::uint16_t port) { return "ws://127.0.0.1:" + std::to_string(port); }

std::string content_security_policy(std::uint16_t bridge_port, std::span<const HashSource> hashes) {
    std::string script_src = "'self'";
    std::string style_src = "'self' 'unsafe-inline'";
    for (const HashSource& hash : hashes) {
        // Each source goes in as written, quotes included, after a separating space.
        std::string& directive = hash.kind == HashSource::Kind::Script ? script_src : style_src;
        directive += ' ';
        directive += hash.source;
    }
    return "default-src 'self'; script-src " + script_src + "; style-src " + style_src +
           "; font-src 'self'; img-src 'self' data: blob:; media-src 'self' data: blob:; connect-src 'self' " +
           bridge_websocket_origin(bridge_port) + "; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";
}

}  // namespace qb::config
