#pragma once
// How a request of the page for the server's own origin is answered from
// the embedded assets. Every unknown path gets the entry page, so the page
// can be reloaded on any address it shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/native/config/embedded_assets.h"

namespace qb::config {

struct PageResponse {
    // 200, or 404 when not even the entry page exists, 500 when the stored
    // bytes are damaged.
    int status = 200;
    std::string content_type;
    std::string body;
    // Further headers: the content security policy on HTML pages.
    std::vector<std::pair<std::string, std::string>> headers;
};

// The asset path a request target ("/fonts/a.woff2?v=1") is answered with:
// the path without one trailing "/" and percent-decoded (ill-formed UTF-8
// replaced), tried as it is, with ".html", with "/index.html", and last the
// entry page "/index.html". None when even that is missing.
std::optional<std::string> resolve_page_path(const EmbeddedAssetSet& assets, std::string_view target);

// The whole answer to a GET of `target`. `bridge_port` goes into the
// policy's connect-src.
PageResponse answer_page_request(const EmbeddedAssetSet& assets, std::string_view target, std::uint16_t bridge_port);

// The content type sent for a file, by its extension.
std::string content_type_for(std::string_view path);

}  // namespace qb::config
