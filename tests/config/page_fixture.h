#pragma once
// A small asset set made in the test, stored the way the build stores the
// real one (brotli), and the SHA-256 hash source of some bytes.

#include <map>
#include <string>

#include "desktop/native/config/embedded_assets.h"

namespace qb::test {

std::string brotli_compress(const std::string& bytes);
std::string sha256_source(const std::string& bytes);

// Files by path, as served.
config::EmbeddedAssetSet make_asset_set(
    const std::map<std::string, std::string>& files, std::vector<config::HashSource> every_page = {},
    std::map<std::string, std::vector<config::HashSource>, std::less<>> inline_by_page = {});

}  // namespace qb::test
