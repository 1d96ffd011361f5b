/*
 * Assembles the application's context from constants and build values, and holds the version
 * parser that this assembly depends on. The configured version text is parsed first and its parsed
 * form goes into the package information, so a malformed version stops the build of the context
 * with an exception. The page's assets are handed in by the caller and moved through, while icon
 * and grant come from their own builders.
 */
#include "desktop/native/config/app_context.h"

#include <charconv>
#include <stdexcept>

#ifndef QB_UPDATER_ENDPOINT
#define QB_UPDATER_ENDPOINT ""
#endif
#ifndef QB_UPDATER_PUBKEY
#define QB_UPDATER_PUBKEY ""
#endif

namespace qb::config {

namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading
// zeros when `numeric_rule` (pre-release) says so.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
    if (text.empty()) return false;
    std::size_t start = 0;
    // The bound includes text.size() so that a trailing dot is seen as an empty last part: "rc."
    // sets start to 3, equal to the size, and fails. Without a trailing dot, start ends one past
    // the size and the loop stops.
    while (start <= text.size()) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (part.empty()) return false;
        bool all_digits = true;
        for (char c : part) {
            if (!is_identifier_char(c)) return false;
            all_digits = all_digits && c >= '0' && c <= '9';
        }
        // "rc.01" fails in a pre-release but the same text passes as build data; "0" and "0a" pass
        // in both.
        if (numeric_rule && all_digits && part.size() > 1 && part[0] == '0') return false;
        start = end + 1;
    }
    return true;
}

// Takes plain decimal digits only. A lone "0" is accepted, "01" is not, and a value beyond 64 bits
// fails through ec.
bool parse_number(std::string_view text, std::uint64_t& out) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    // from_chars stops quietly at the first non-digit, so the end check is what rejects "3.4" or
    // "3x".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::string SemanticVersion::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    auto failure = [text] { return std::unexpected("\"" + std::string(text) + "\" is not a semantic version"); };
    SemanticVersion version;
    std::string_view rest = text;
    // The build part is cut off first because it may itself contain "-": in "1.0.0+a-b" the dash
    // must not start a pre-release.
    if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) return failure();
        rest = rest.substr(0, plus);
    }
    // Only the first dash separates, so "1.0.0-rc-1" has the pre-release "rc-1".
    if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        if (!valid_identifiers(version.pre_release, true)) return failure();
        rest = rest.substr(0, dash);
    }
    std::size_t first = rest.find('.');
    // A missing first dot is passed on as npos, since npos + 1 would wrap to 0 and search from the
    // start again.
    std::size_t second = first == std::string_view::npos ? first : rest.find('.', first + 1);
    if (second == std::string_view::npos) return failure();
    if (!parse_number(rest.substr(0, first), version.major) ||
        !parse_number(rest.substr(first + 1, second - first - 1), version.minor) ||
        !parse_number(rest.substr(second + 1), version.patch)) {
        return failure();
    }
    return version;
}

AppContext build_app_context(EmbeddedAssetSet assets) {
    AppContext context;
    AppConfiguration& config = context.config;
    // main_window() takes the front of this list, so it must hold at least one window.
    config.windows.push_back(WindowConfig{});
    config.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
    // The update manifest's address and the key that verifies releases are
    // values of the build (QB_UPDATER_ENDPOINT, QB_UPDATER_PUBKEY).
    nlohmann::ordered_json updater;
    updater["active"] = true;
    std::string endpoint = QB_UPDATER_ENDPOINT;
    updater["endpoints"] =
        endpoint.empty() ? nlohmann::ordered_json::array() : nlohmann::ordered_json::array({endpoint});
    updater["pubkey"] = QB_UPDATER_PUBKEY;
    config.plugins["updater"] = std::move(updater);

    // Must succeed before the package information below dereferences it.
    auto version = parse_semantic_version(config.version);
    if (!version) throw std::runtime_error(version.error());
    auto dev_url_ok = config.dev_url.starts_with("http://") && config.dev_url.size() > 7;
    if (!dev_url_ok) throw std::runtime_error("\"" + config.dev_url + "\" is not a development server address");

    context.package = PackageInfo{
        .name = config.product_name,
        .version = *version,
        .authors = "Quill Barrow",
        .description = "Inspect, clean up, rename and compress your media library.",
        .package_name = "desktop",
    };
    context.icon = default_window_icon();
    context.assets = std::move(assets);
    context.grant = build_page_grant();
    return context;
}

}  // namespace qb::config
