#pragma once
// One command call as the shell hands it to the dispatcher, and the two ways
// back to the page: the single answer and the call's progress channels. The
// dispatcher sees only these interfaces, never the transport.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::shell {

using Bytes = std::vector<std::uint8_t>;

// A per-call progress channel. Messages arrive at the page in the order they
// are sent, and before the call's answer when sent before it.
class Channel {
public:
    virtual ~Channel() = default;
    // False once the page can no longer receive (the message is dropped).
    virtual bool send(const nlohmann::json& message) = 0;
    // A message that a later one on this channel makes worthless (how far a
    // conversion has got): a page that falls behind gets only the latest.
    virtual bool send_progress(const nlohmann::json& message) { return send(message); }
    // Bytes are never dropped: a page that can't take them loses its
    // connection instead.
    virtual bool send_bytes(std::span<const std::uint8_t> bytes) = 0;
};

// Where a call's single answer goes. Only the first answer of a call is
// delivered; later ones are dropped.
class CallReply {
public:
    virtual ~CallReply() = default;
    virtual void ok(const nlohmann::json& result) = 0;
    virtual void ok_bytes(std::span<const std::uint8_t> bytes) = 0;
    virtual void err(const std::string& text) = 0;
    // The progress channel the page opened for this call under this id.
    virtual std::shared_ptr<Channel> channel(std::uint32_t id) = 0;
    // True once no answer can reach the caller any more (its connection
    // closed, or the server stopped): a long command may stop its work.
    virtual bool caller_gone() const { return false; }
};

// JSON arguments, or raw bytes when the page sent a bytes payload.
using CallArgs = std::variant<nlohmann::json, Bytes>;

struct Call {
    std::string cmd;
    CallArgs args;
    std::shared_ptr<CallReply> reply;
};

}  // namespace qb::shell
