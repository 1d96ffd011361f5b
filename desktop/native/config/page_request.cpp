/*
 * Maps a request target to an embedded asset and builds the reply around it. answer_page_request
 * first resolves the target to an asset path, then fetches that asset's bytes, and takes the
 * content type from the path that was found rather than the one asked for. HTML replies also get a
 * policy built from the hashes of that same file. Nothing is kept between calls: the reply depends
 * on the asset set and the arguments alone.
 */
#include "desktop/native/config/page_request.h"

#include "core/utf8/utf8.h"
#include "desktop/native/config/page_policy.h"

namespace qb::config {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" becomes "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: in "%41" i is 0 and 0 + 2 < 3 holds, giving 4 * 16
        // + 1 = 65, "A". In "%4" the test fails and the "%" is copied like any other character.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

}  // namespace

std::optional<std::string> resolve_page_path(const EmbeddedAssetSet& assets, std::string_view target) {
    // The path alone: no query, no fragment.
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    // 1. One trailing "/" goes, then the escapes are decoded.
    if (path.ends_with('/')) path.remove_suffix(1);
    // Decoding follows the cut at "?" and "#", so an escaped "%3F" stays part of the name instead
    // of starting a query.
    std::string decoded = utf8::to_valid_utf8(percent_decode(path));
    // 2. Empty means the entry page; otherwise the leading "/" goes.
    std::string name;
    if (decoded.empty()) {
        name = "index.html";
    } else {
        name = decoded.starts_with('/') ? decoded.substr(1) : decoded;
    }
    // 3. The first of the four forms that is in the set.
    for (std::string candidate :
         {"/" + name, "/" + name + ".html", "/" + name + "/index.html", std::string("/index.html")}) {
        // For "/about/?x=1" the name is "about", tried as "/about", "/about.html",
        // "/about/index.html" and "/index.html".
        if (assets.contains(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (auto [extension, type] : types) {
        // The match is case-sensitive: ".PNG" gets the generic type below.
        if (ends_with(path, extension)) return std::string(type);
    }
    return "application/octet-stream";
}

PageResponse answer_page_request(const EmbeddedAssetSet& assets, std::string_view target, std::uint16_t bridge_port) {
    std::optional<std::string> path = resolve_page_path(assets, target);
    if (!path) return {.status = 404, .content_type = "text/plain; charset=utf-8", .body = "Not found"};
    std::optional<std::string> body = assets.get(*path);
    // The path was already found in the set, so no bytes here means 500, not 404.
    if (!body) {
        return {.status = 500,
                .content_type = "text/plain; charset=utf-8",
                .body = "The page's file " + *path + " is damaged"};
    }
    PageResponse response{.status = 200, .content_type = content_type_for(*path), .body = std::move(*body)};
    // An unknown path answered with the entry page gets the policy too, since the resolved path is
    // tested.
    if (ends_with(*path, ".html")) {
        std::vector<HashSource> hashes = assets.hash_sources(*path);
        response.headers.emplace_back("Content-Security-Policy", content_security_policy(bridge_port, hashes));
    }
    return response;
}

}  // namespace qb::config
