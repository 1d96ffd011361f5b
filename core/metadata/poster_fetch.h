#pragma once
// Poster artwork for the page: a candidate's poster downloaded from one of
// the two image hosts the lookups name, checked to be an image and handed
// back as a data: URL. Every address, the first and each redirect target,
// must be https to exactly one of those hosts; redirects are followed here,
// by hand, at most four of them, and a body is read up to 4 MiB.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/metadata/http_agent.h"

namespace qb::metadata {

// TMDb's image service and the host of the posters in OMDb replies.
inline constexpr std::array<std::string_view, 2> poster_hosts = {"image.tmdb.org", "m.media-amazon.com"};

// The largest body accepted, in bytes (exactly this much is fine).
inline constexpr std::size_t poster_body_limit = 4 * 1024 * 1024;
// Requests per poster: the address itself and up to four redirects.
inline constexpr std::size_t poster_request_limit = 5;
// The cache is emptied when a new poster arrives while it holds this many.
inline constexpr std::size_t poster_cache_limit = 60;

inline constexpr std::string_view poster_offline_label = "Showing poster artwork";
inline constexpr std::string_view poster_switched_off_text = "poster artwork is switched off in Settings";

// The lower-cased host of an address that may be fetched, or why not:
// "{label} is not https", "{label} has no host", "{label} host is not a
// plain hostname", "{label} points at {host}, which is not a host this app
// fetches posters from". `label` is "poster URL" or "poster redirect".
std::expected<std::string, std::string> check_poster_address(std::string_view url, std::string_view label);

// "image/jpeg", "image/png", "image/gif" or "image/webp" by the body's first
// bytes; none when it is none of them.
std::optional<std::string_view> poster_media_type(std::string_view body);

// Standard Base64 ("+", "/", "=" padding), no line breaks.
std::string to_base64(std::string_view bytes);

// The options of the client each download makes: 10 s to connect, 20 s per
// request, no redirect followed, bodies up to poster_body_limit.
HttpAgentOptions poster_agent_options();

// Tests only: the connection options (a stub's CA and connect-to entries)
// every later download uses; none restores the defaults. Redirects stay
// off and the body limit stays.
void divert_poster_agent(std::optional<HttpAgentOptions> options);

// Downloads the poster at `url` with a client of its own and returns its
// data: URL, or the user text of the failure. Refused addresses are logged
// (WARN). Blocks; holds no lock. Work Offline is the caller's to check.
std::expected<std::string, std::string> download_poster(std::string_view url);

// Stores a finished poster under the address the page sent, emptying the
// cache first when it holds poster_cache_limit entries or more.
void remember_poster(std::unordered_map<std::string, std::string>& cache, const std::string& url,
                     const std::string& data_url);

}  // namespace qb::metadata
