#pragma once
// The page's files, compressed with brotli into the executable when it is
// built (desktop/embed makes them from the Vite output), with the hash
// sources the content security policy needs for them.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::config {

// One hash source of the policy, written "'sha256-<base64>'".
struct HashSource {
    enum class Kind { Script, Style };
    Kind kind = Kind::Script;
    std::string source;

    bool operator==(const HashSource&) const = default;
};

class EmbeddedAssetSet {
public:
    using Files = std::map<std::string, std::string, std::less<>>;

    EmbeddedAssetSet() = default;
    // `compressed`: brotli bytes by path ("/index.html"); `every_page`: the
    // hashes that apply to every HTML page (the script bundle's);
    // `inline_by_page`: the hashes of each page's own inline scripts.
    EmbeddedAssetSet(Files compressed, std::vector<HashSource> every_page,
                     std::map<std::string, std::vector<HashSource>, std::less<>> inline_by_page);

    bool contains(std::string_view path) const;
    // The file's bytes as served; none when the path is not in the set or
    // its stored bytes don't decompress.
    std::optional<std::string> get(std::string_view path) const;
    // The hash sources of an HTML page: those of every page, then its own.
    std::vector<HashSource> hash_sources(std::string_view html_path) const;

    const Files& files() const { return m_files; }

private:
    Files m_files;
    std::vector<HashSource> m_every_page;
    std::map<std::string, std::vector<HashSource>, std::less<>> m_inline_by_page;
};

// The set compiled into this executable.
EmbeddedAssetSet embedded_page_assets();

// The bytes brotli-decompressed; none when they are not a whole brotli stream.
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace qb::config
