#pragma once
// The gate in front of every network request (Work Offline) and the user
// texts of failed requests, shared by every web service we call.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/metadata/http_agent.h"

namespace qb::metadata {

inline constexpr std::string_view metadata_lookup_label = "Looking up film and TV metadata";

// Succeeds unless Work Offline is on; then logs "blocked by offline mode:
// {label}" (INFO) and fails with "{label} needs the network, and Work
// Offline is on. Turn it off in Settings to use this."
std::expected<void, std::string> offline_gate(std::string_view label);

// What a search says when there is no provider.
std::string cannot_search_message();

// "Couldn't reach {service} ({reason}) — check your internet connection and
// try again." for a request without a reply; the status text of
// http_status_message for a refusal; "{service} sent a reply larger than
// 8 MiB, which QuillBarrow doesn't read." for an oversized body. hint: an instruction for refused
// credentials, without a final full stop.
std::string request_failure_message(std::string_view service, std::optional<std::string_view> hint,
                                    const HttpFailure& failure);

// The sentence for an HTTP status of 400 or above.
std::string http_status_message(std::string_view service, std::optional<std::string_view> hint, std::uint16_t status);

// The body as exactly one JSON value, or "Failed to read JSON: " and the
// reader's description with its line and column.
std::expected<nlohmann::json, std::string> read_json_body(const HttpReply& reply);

// A text from outside (a server's code or message) made safe for one log
// line: control characters (C0, DEL, C1, line and paragraph separators) as
// \xNN or \u{NNNN} escapes, ill-formed UTF-8 as U+FFFD.
std::string log_safe_text(std::string_view text);

}  // namespace qb::metadata
