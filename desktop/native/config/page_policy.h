#pragma once
// The content security policy sent with every HTML page: scripts, styles
// and fonts only from the page's own origin (inline style attributes
// allowed, inline scripts only by recorded hash), pictures and media also
// from data: and blob:, connections only to the own origin and the
// bridge's WebSocket, no objects, no base change, no framing.

#include <cstdint>
#include <span>
#include <string>

#include "desktop/native/config/embedded_assets.h"

namespace qb::config {

// "ws://127.0.0.1:PORT": the origin of the bridge's /ipc WebSocket.
std::string bridge_websocket_origin(std::uint16_t port);

// The policy with each script hash added to script-src and each style hash
// to style-src.
std::string content_security_policy(std::uint16_t bridge_port, std::span<const HashSource> hashes);

// The script that freezes the base object prototype, run by the window
// before any script of each document.
inline constexpr const char* freeze_prototype_script = "Object.freeze(Object.prototype)";

}  // namespace qb::config
