/*
 * Keeps the page's files in their compressed form and unpacks one each time it is asked for,
 * without caching the result. Paths are compared exactly as stored, leading slash included.
 */
#include "desktop/native/config/embedded_assets.h"

#include <memory>

#include <brotli/decode.h>

namespace qb::config {

EmbeddedAssetSet::EmbeddedAssetSet(Files compressed, std::vector<HashSource> every_page,
                                   std::map<std::string, std::vector<HashSource>, std::less<>> inline_by_page)
    : m_files(std::move(compressed)),
      m_every_page(std::move(every_page)),
      m_inline_by_page(std::move(inline_by_page)) {}

bool EmbeddedAssetSet::contains(std::string_view path) const { return m_files.find(path) != m_files.end(); }

std::optional<std::string> EmbeddedAssetSet::get(std::string_view path) const {
    auto it = m_files.find(path);
    if (it == m_files.end()) return std::nullopt;
    return brotli_decompress(it->second);
}

// A page with no inline hashes of its own, or an unknown path, still gets the shared hashes.
std::vector<HashSource> EmbeddedAssetSet::hash_sources(std::string_view html_path) const {
    std::vector<HashSource> sources = m_every_page;
    if (auto it = m_inline_by_page.find(html_path); it != m_inline_by_page.end()) {
        sources.insert(sources.end(), it->second.begin(), it->second.end());
    }
    return sources;
}

// Unpacks in pieces of at most 64 KiB, so the final size needn't be known: 150,000 bytes take at
// least three rounds. Empty input isn't a whole stream and gives none.
std::optional<std::string> brotli_decompress(std::string_view compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t available_in = compressed.size();
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        std::uint8_t* next_out = buffer;
        std::size_t available_out = sizeof buffer;
        BrotliDecoderResult result =
            BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Appended before the result is examined, because the round that reports success can also
        // deliver the last bytes.
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Trailing bytes after the stream mean the data is not what was stored.
            if (available_in != 0) return std::nullopt;
            return out;
        }
        // The decoder has moved next_in and available_in forward itself, so the next round only
        // needs a fresh output buffer. All input was offered at the start, so a request for more
        // input means a cut-off stream.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // An error, or input that ends before the stream does.
        return std::nullopt;
    }
}

}  // namespace qb::config
