#pragma once
// The per-launch secret that lets only our own page talk to the bridge.

#include <expected>
#include <string>
#include <string_view>

namespace qb::shell {

// 256 random bits from /dev/urandom as 64 lower-case hex digits.
std::expected<std::string, std::string> make_bridge_token();

// Compares in time independent of where the texts differ.
bool tokens_equal(std::string_view a, std::string_view b);

}  // namespace qb::shell
