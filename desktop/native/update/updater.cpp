/*
 * Finds a newer release, downloads it and passes it on once its signature holds. check() fills the
 * placeholders of each endpoint address, asks the endpoints in order and lets
 * read_release_manifest turn the first usable answer into a Release, or into none when
 * compare_versions finds nothing newer. download_and_install() takes such a Release, streams
 * progress to the sink while the body arrives, then checks size and signature before calling the
 * installer. Failures come back as texts, and an Updater keeps no state between calls beyond its
 * settings.
 */
#include "desktop/native/update/updater.h"

#include <charconv>

#include "core/support/json_reader.h"
#include "desktop/native/update/minisign_check.h"

namespace qb::update {
namespace {

constexpr std::string_view user_agent = "QuillBarrow-Updater/1";
constexpr std::string_view operating_system = "linux";
constexpr std::string_view architecture = "x86_64";
// No installer kind is recorded in this build.
constexpr std::string_view bundle_type = "unknown";

// Keeps the unreserved URL characters and writes each other byte as % and two hex digits, so the
// version 1.2.0+5 becomes 1.2.0%2B5.
std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be read as unsigned: a byte of 0x80 or above held in a signed char would be
    // negative, and c >> 4 would then index outside the hex table.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on after the inserted text, so a value that contains the pattern is not
    // replaced again. The pattern must not be empty, as an empty one matches everywhere and the
    // loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string endpoint_address(std::string endpoint, const config::SemanticVersion& running) {
    const std::pair<std::string_view, std::string> values[] = {
        {"current_version", percent_encode(running.text())},
        {"target", std::string(operating_system)},
        {"arch", std::string(architecture)},
        {"bundle_type", std::string(bundle_type)},
    };
    // Each placeholder is accepted in three spellings, as a configured address may already be
    // percent-encoded: {{arch}}, %7B%7Barch%7D%7D and the same with lower-case hex digits.
    // "{{target}}-{{arch}}" becomes "linux-x86_64".
    for (const auto& [name, value] : values) {
        const std::string placeholder = "{{" + std::string(name) + "}}";
        replace_all(endpoint, placeholder, value);
        replace_all(endpoint, percent_encode(placeholder), value);
        replace_all(endpoint, "%7b%7b" + std::string(name) + "%7d%7d", value);
    }
    return endpoint;
}

std::string request_failure_text(const metadata::HttpFailure& failure) {
    // A reply comes first because its status says more than the transport detail.
    if (failure.reply) return "The update server answered with status " + std::to_string(failure.reply->status);
    if (failure.timed_out) return "The update server did not answer in time";
    return "Could not reach the update server: " + failure.detail;
}

bool is_numeric(std::string_view id) {
    return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

// Orders the dot-separated identifiers from left to right until two differ. For "beta.2" and
// "beta.11" the first pair is equal, then 2 against 11 gives -1.
int compare_pre_release(std::string_view a, std::string_view b) {
    if (a == b) return 0;
    // A version without a pre-release part is the finished one and ranks above its pre-releases:
    // 1.2.0 is newer than 1.2.0-rc.1.
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    while (true) {
        const auto a_end = a.find('.'), b_end = b.find('.');
        const std::string_view x = a.substr(0, a_end), y = b.substr(0, b_end);
        if (x != y) {
            const bool xn = is_numeric(x), yn = is_numeric(y);
            if (xn && yn) {
                // Digits are compared by length and then as text, so a number too long for any
                // integer type cannot overflow: 9 is below 10 because it is shorter. This holds as
                // long as the identifiers have no leading zeros.
                if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
                return x < y ? -1 : 1;
            }
            // A numeric identifier ranks below one with letters, so "1" comes before "alpha".
            if (xn != yn) return xn ? -1 : 1;
            return x < y ? -1 : 1;
        }
        if (a_end == std::string_view::npos || b_end == std::string_view::npos) {
            // All identifiers so far are equal, so the side that runs out first is the lower one:
            // "rc" comes before "rc.1".
            if (a_end == b_end) return 0;
            return a_end == std::string_view::npos ? -1 : 1;
        }
        a.remove_prefix(a_end + 1);
        b.remove_prefix(b_end + 1);
    }
}

// Null both for a missing key and for a value that is not text. The pointer leads into the object
// and is valid only while that object lives.
const nlohmann::json* text_field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

UpdaterSettings updater_settings(const config::AppContext& context) {
    UpdaterSettings settings;
    const auto& plugins = context.config.plugins;
    // Missing or malformed settings are not reported here. They leave the fields empty, and
    // check() and download_and_install() refuse to run on empty endpoints or an empty key.
    if (!plugins.is_object() || !plugins.contains("updater")) return settings;
    const auto& updater = plugins["updater"];
    if (updater.contains("endpoints") && updater["endpoints"].is_array()) {
        for (const auto& endpoint : updater["endpoints"]) {
            if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    if (updater.contains("pubkey") && updater["pubkey"].is_string()) settings.pubkey = updater["pubkey"];
    return settings;
}

nlohmann::json Release::to_page() const {
    // The address, signature and size get no keys of their own, but rawJson holds the whole
    // manifest as it was received.
    return {{"currentVersion", current_version},
            {"version", version},
            {"date", date},
            {"body", body},
            {"rawJson", raw_json}};
}

int compare_versions(const config::SemanticVersion& a, const config::SemanticVersion& b) {
    // The first field that differs decides, compared as a number: 1.10.0 is above 1.9.0. The
    // pre-release part counts only when all three numbers are equal.
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return compare_pre_release(a.pre_release, b.pre_release);
}

std::expected<std::optional<Release>, std::string> read_release_manifest(std::string_view body,
                                                                         const config::SemanticVersion& running) {
    auto parsed = support::parse_json(body);
    if (!parsed) return std::unexpected("The release manifest could not be read: " + parsed.error().text());
    if (!parsed->is_object()) return std::unexpected(std::string("The release manifest is not a JSON object"));
    const nlohmann::json& manifest = *parsed;
    const nlohmann::json* version_text = text_field(manifest, "version");
    if (!version_text) return std::unexpected(std::string("the `version` field was not set on the updater response"));
    auto version = config::parse_semantic_version(version_text->get_ref<const std::string&>());
    if (!version) return std::unexpected(version.error());

    // Without a "platforms" object the manifest itself is the entry, with url and signature at its
    // top level. With one, the top-level url and signature are not used, even if this platform is
    // missing from it.
    const nlohmann::json* entry = &manifest;
    if (manifest.contains("platforms")) {
        const auto& platforms = manifest["platforms"];
        if (!platforms.is_object() || !platforms.contains(platform_key)) {
            return std::unexpected("None of the fallback platforms `" + std::string(platform_key) +
                                   "` were found in the response `platforms` object");
        }
        entry = &platforms[std::string(platform_key)];
        if (!entry->is_object()) {
            return std::unexpected(std::string("the `url` field was not set on the updater response"));
        }
    }
    const nlohmann::json* url = text_field(*entry, "url");
    if (!url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
    const nlohmann::json* signature = text_field(*entry, "signature");
    if (!signature) return std::unexpected(std::string("the `signature` field was not set on the updater response"));
    std::optional<std::uint64_t> size;
    if (entry->contains("size")) {
        const auto& stated = (*entry)["size"];
        // A size may be left out, but a stated one must be usable, since it becomes the download's
        // limit: -1, 1.5, null and "100" are all errors.
        if (!stated.is_number_unsigned()) {
            return std::unexpected(std::string("the `size` field of the updater response is not a byte count"));
        }
        size = stated.get<std::uint64_t>();
    }

    // Compared only after the entry has been read, so a broken manifest is reported even when it
    // offers nothing newer. Equal and older versions both give none, which rules out a downgrade:
    // at 1.2.0, an offered 1.2.0-rc.1 is passed over.
    if (compare_versions(*version, running) <= 0) return std::optional<Release>();
    Release release{.current_version = running.text(),
                    .version = version_text->get<std::string>(),
                    .date = manifest.contains("pub_date") && manifest["pub_date"].is_string()
                                ? manifest["pub_date"].get<std::string>()
                                : std::string(),
                    .body = manifest.contains("notes") && manifest["notes"].is_string()
                                ? manifest["notes"].get<std::string>()
                                : std::string(),
                    .raw_json = manifest,
                    .url = url->get<std::string>(),
                    .signature = signature->get<std::string>(),
                    .size = size};
    return std::optional<Release>(std::move(release));
}

Updater::Updater(UpdaterSettings settings, config::SemanticVersion running, metadata::HttpAgentOptions agent_options,
                 DownloadLimits limits)
    : m_settings(std::move(settings)),
      m_running(std::move(running)),
      m_agent_options(std::move(agent_options)),
      m_limits(limits) {}

std::expected<std::optional<Release>, std::string> Updater::check() const {
    if (m_settings.endpoints.empty()) return std::unexpected(std::string("Updater does not have any endpoints set."));
    // All addresses are tested before the first request, so a single one without https stops the
    // whole check, wherever it stands in the list.
    for (const auto& endpoint : m_settings.endpoints) {
        if (!endpoint.starts_with("https://")) {
            return std::unexpected(
                std::string("The configured updater endpoint must use a secure protocol like `https`."));
        }
    }
    const metadata::HttpAgent agent(m_agent_options);
    std::optional<std::string> last_failure;
    for (const auto& endpoint : m_settings.endpoints) {
        auto reply = agent.send(metadata::HttpRequest{
            .url = endpoint_address(endpoint, m_running),
            .headers = {{"Accept", "application/json"}, {"User-Agent", std::string(user_agent)}}});
        if (!reply) {
            last_failure = request_failure_text(reply.error());
            continue;
        }
        // Status 204 means nothing newer and ends the search. It must be tested before the
        // manifest is read, as it lies within the 2xx range but has no body to parse.
        if (reply->status == 204) return std::optional<Release>();
        if (reply->status < 200 || reply->status >= 300) {
            last_failure = "The update server answered with status " + std::to_string(reply->status);
            continue;
        }
        // The first 2xx answer is final: if its manifest cannot be read, that error is returned
        // and the remaining endpoints are not asked. They stand in for an unreachable or failing
        // server only.
        return read_release_manifest(reply->body, m_running);
    }
    return std::unexpected(last_failure.value_or("Could not fetch a valid release JSON from the remote"));
}

std::expected<void, std::string> Updater::download_and_install(const Release& release, const ProgressSink& progress,
                                                               Installer& installer) const {
    // Tested before the download, as without a key the bytes could not be checked afterwards.
    if (m_settings.pubkey.empty()) {
        return std::unexpected(std::string("No public key is configured to check updates with."));
    }
    // The download may hold no more than the manifest states (or the general
    // cap), and must end within the time limit.
    const std::uint64_t cap = release.size.value_or(m_limits.max_bytes);
    // A copy, so the limits of this download do not carry over to the requests of check().
    metadata::HttpAgentOptions options = m_agent_options;
    options.max_body_bytes = static_cast<std::size_t>(cap);
    options.total_timeout = m_limits.time_limit;
    const metadata::HttpAgent agent(options);

    bool started = false;
    // Sends the Started message, called at most once, when the reply's headers are first at hand.
    auto start = [&](const std::vector<std::pair<std::string, std::string>>& headers) {
        started = true;
        nlohmann::json length = nullptr;
        for (const auto& [name, value] : headers) {
            if (name.size() == 14 &&
                (name == "Content-Length" || name == "content-length" || name == "Content-length")) {
                std::uint64_t n = 0;
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
                // The length is reported only if the whole value is a number: "1024" gives 1024,
                // while "1024, 1024" stops at the comma and leaves null.
                if (ec == std::errc() && end == value.data() + value.size()) length = n;
            }
        }
        progress({{"event", "Started"}, {"data", {{"contentLength", length}}}});
    };
    metadata::HttpRequest request{
        .url = release.url,
        .headers = {{"Accept", "application/octet-stream"}, {"User-Agent", std::string(user_agent)}},
        .on_body_piece = [&](std::uint16_t status, const std::vector<std::pair<std::string, std::string>>& headers,
                             std::string_view piece) {
            // The body of an error page is no part of the release, so it must not show up as
            // progress.
            if (status < 200 || status >= 300) return;
            if (!started) start(headers);
            progress({{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
        }};
    auto reply = agent.send(request);
    if (!reply) {
        const auto& failure = reply.error();
        // The order sets which message wins when several marks are set: a time-out while the body
        // was arriving is reported as a time-out, not as a broken connection.
        if (failure.reply) {
            return std::unexpected("Download request failed with status: " + std::to_string(failure.reply->status));
        }
        if (failure.kind == metadata::TransportFailure::BodyTooLarge) {
            return std::unexpected("The download is larger than the " + std::to_string(cap) +
                                   " bytes the release states; it was refused");
        }
        if (failure.timed_out) return std::unexpected(std::string("The download did not finish in time"));
        if (failure.while_reading_body) {
            return std::unexpected(std::string("The download broke off before it was complete"));
        }
        return std::unexpected("The download failed: " + failure.detail);
    }
    if (reply->status < 200 || reply->status >= 300) {
        return std::unexpected("Download request failed with status: " + std::to_string(reply->status));
    }
    // The cap already stops a body that is too long, so this catches one that ended early: with a
    // stated size of 1000, 999 bytes are refused.
    if (release.size && reply->body.size() != *release.size) {
        return std::unexpected(std::string("The download broke off before it was complete"));
    }
    // An empty body may bring no piece at all, so Started is sent here to keep it ahead of
    // Finished.
    if (!started) start(reply->headers);
    // Finished says that the bytes have arrived, not that they are accepted: the signature check
    // and the installation can still fail after it.
    progress({{"event", "Finished"}});

    // The check and the installer get the same buffer in memory, so what is installed is exactly
    // what was checked. The installer must not be called on any path before this.
    if (auto checked = check_minisign(reply->body, release.signature, m_settings.pubkey); !checked) {
        return std::unexpected(checked.error());
    }
    return installer.install(reply->body);
}

}  // namespace qb::update
