/*
 * Makes asset sets for tests: make_asset_set packs plain files with brotli_compress and hands them
 * to EmbeddedAssetSet, and sha256_source writes the hash of some bytes as a policy source.
 */
#include "tests/config/page_fixture.h"

#include <sodium.h>

#include <stdexcept>

#include <brotli/encode.h>

namespace qb::test {

std::string brotli_compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    // Passed in as the room available and changed by the encoder to the bytes written, hence the
    // resize afterwards.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli failed");
    }
    out.resize(size);
    return out;
}

std::string sha256_source(const std::string& bytes) {
    // Repeated calls are fine: sodium_init returns 1 when it has already run, and a negative value
    // means failure.
    if (sodium_init() < 0) throw std::runtime_error("sodium failed");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The length includes the closing NUL: 32 digest bytes give 44 characters, so 45 in all.
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    // The single quotes belong to the policy syntax and must stay in the text.
    return "'sha256-" + std::string(base64) + "'";
}

config::EmbeddedAssetSet make_asset_set(
    const std::map<std::string, std::string>& files, std::vector<config::HashSource> every_page,
    std::map<std::string, std::vector<config::HashSource>, std::less<>> inline_by_page) {
    config::EmbeddedAssetSet::Files compressed;
    for (const auto& [path, bytes] : files) compressed.emplace(path, brotli_compress(bytes));
    return config::EmbeddedAssetSet(std::move(compressed), std::move(every_page), std::move(inline_by_page));
}

}  // namespace qb::test
