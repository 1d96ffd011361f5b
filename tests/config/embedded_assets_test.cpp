/*
 * Checks the brotli decoder and the hash lists on small made-up data, then inspects the asset set
 * built into the executable. The set holds compressed bytes: files() exposes them as stored, while
 * get() returns them unpacked, and the tests compare the two views. The last test follows the
 * script bundle from the set through its hash to the policy header of the entry page, where a
 * mismatch would make the browser refuse the script.
 */
#include "desktop/native/config/embedded_assets.h"

#include <gtest/gtest.h>

#include "desktop/native/config/page_request.h"
#include "tests/config/page_fixture.h"
#include "tests/fixtures/required.h"

namespace qb::config {
namespace {

TEST(EmbeddedAssets, brotli_round_trips_and_refuses_cut_or_foreign_bytes) {
    std::string text(200000, 'x');
    // Every seventh byte becomes a letter, starting a, h, o, so the text compresses well without
    // being one repeated character.
    for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
    std::string packed = test::brotli_compress(text);
    EXPECT_EQ(brotli_decompress(packed), text);
    // Empty text still packs to a stream of at least one byte, so it unpacks to an empty string.
    // Zero bytes of input are no stream at all and give nullopt further down.
    EXPECT_EQ(brotli_decompress(test::brotli_compress("")), "");
    EXPECT_EQ(brotli_decompress(packed.substr(0, packed.size() - 3)), std::nullopt);
    // A complete stream with bytes left over is refused too, not cut at its end.
    EXPECT_EQ(brotli_decompress(packed + "trailing"), std::nullopt);
    EXPECT_EQ(brotli_decompress("plain text"), std::nullopt);
    EXPECT_EQ(brotli_decompress(""), std::nullopt);
}

TEST(EmbeddedAssets, hash_sources_are_those_of_every_page_followed_by_the_page_own) {
    // These need not be real digests, as the test looks at which sources come back and in what
    // order.
    HashSource bundle{HashSource::Kind::Script, "'sha256-bundle'"};
    HashSource own{HashSource::Kind::Script, "'sha256-own'"};
    EmbeddedAssetSet assets = test::make_asset_set({{"/index.html", "x"}, {"/other.html", "y"}}, {bundle},
                                                   {{"/index.html", {}}, {"/other.html", {own}}});
    EXPECT_EQ(assets.hash_sources("/index.html"), std::vector<HashSource>{bundle});
    EXPECT_EQ(assets.hash_sources("/other.html"), (std::vector<HashSource>{bundle, own}));
    // A page missing from the inline map gets the same answer as one listed with no hashes.
    EXPECT_EQ(assets.hash_sources("/unlisted.html"), std::vector<HashSource>{bundle});
}

// The set built into this executable from the page's Vite output.
TEST(EmbeddedAssets, the_built_set_has_the_entry_page_and_every_file_it_names) {
    EmbeddedAssetSet assets = embedded_page_assets();
    std::optional<std::string> index = assets.get("/index.html");
    ASSERT_TRUE(index.has_value());
    for (const auto& [path, stored] : assets.files()) {
        std::optional<std::string> served = assets.get(path);
        ASSERT_TRUE(served.has_value()) << path;
        // Brotli can make tiny or already compressed files, such as woff2 fonts, slightly larger.
        // The 16 bytes allow for that: a 10-byte file may be stored in up to 26.
        EXPECT_LE(stored.size(), served->size() + 16) << path << " is stored compressed";
    }
    QB_REQUIRE(assets.contains("/fonts/dm-sans-latin-400-normal.woff2"), "this build embeds the stand-in page");
    // Every script and style sheet the entry page loads is in the set.
    for (const auto& [path, stored] : assets.files()) {
        if (path.ends_with(".js") || path.ends_with(".css")) {
            // The quotes around the path demand a whole quoted value, so a longer path that merely
            // ends the same way does not count.
            EXPECT_NE(index->find("\"" + path + "\""), std::string::npos) << path << " is not named by the entry page";
        }
    }
    for (const char* font :
         {"/fonts/dm-sans-latin-400-normal.woff2", "/fonts/dm-sans-latin-500-normal.woff2",
          "/fonts/dm-sans-latin-600-normal.woff2", "/fonts/dm-sans-latin-700-normal.woff2",
          "/fonts/jetbrains-mono-latin-400-normal.woff2", "/fonts/jetbrains-mono-latin-500-normal.woff2"}) {
        std::optional<std::string> bytes = assets.get(font);
        ASSERT_TRUE(bytes.has_value()) << font;
        // Every WOFF2 file begins with these four bytes, so finding them shows that get() returned
        // the font itself and not its brotli stream.
        EXPECT_EQ(bytes->substr(0, 4), "wOF2") << font;
    }
}

TEST(EmbeddedAssets, the_built_policy_names_exactly_the_sha256_of_the_served_script_bundle) {
    EmbeddedAssetSet assets = embedded_page_assets();
    std::vector<std::string> scripts;
    for (const auto& [path, stored] : assets.files()) {
        if (path.ends_with(".js")) scripts.push_back(path);
    }
    QB_REQUIRE(assets.contains("/fonts/dm-sans-latin-400-normal.woff2"), "this build embeds the stand-in page");
    ASSERT_EQ(scripts.size(), 1u) << "the page is one script bundle";
    std::optional<std::string> bundle = assets.get(scripts[0]);
    ASSERT_TRUE(bundle.has_value());
    std::vector<HashSource> hashes = assets.hash_sources("/index.html");
    ASSERT_EQ(hashes.size(), 1u) << "the entry page has no inline script";
    EXPECT_EQ(hashes[0].kind, HashSource::Kind::Script);
    // The hash is taken over the unpacked bytes, because the browser hashes the script it
    // receives, not the stored form.
    EXPECT_EQ(hashes[0].source, test::sha256_source(*bundle));

    PageResponse page = answer_page_request(assets, "/", 5555);
    ASSERT_EQ(page.headers.size(), 1u);
    // The semicolon after the hash proves that script-src ends there, with no further source
    // allowed.
    EXPECT_NE(page.headers[0].second.find("script-src 'self' " + hashes[0].source + ";"), std::string::npos);
    EXPECT_TRUE(answer_page_request(assets, scripts[0], 5555).headers.empty());
}

}  // namespace
}  // namespace qb::config
