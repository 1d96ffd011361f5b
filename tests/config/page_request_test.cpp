/*
 * Follows a page request from its raw target to the finished response. resolve_page_path() turns
 * the target into the path of a stored file, and answer_page_request() unpacks that file and adds
 * status, content type and, for HTML, the policy header. Most tests share the files of
 * sample_set(); those about absent or damaged files build their own set. The port passed with a
 * request matters to the policy alone, so tests that do not look at connect-src pass any number.
 */
#include "desktop/native/config/page_request.h"

#include <gtest/gtest.h>

#include "desktop/native/config/page_policy.h"
#include "tests/config/page_fixture.h"

namespace qb::config {
namespace {

const std::string entry_page = "<!doctype html><title>entry</title>";
// sample_set() hashes this same string, so the expected policies follow along if the text changes.
const std::string bundle = "console.log('bundle')";

// The files are chosen for the path cases: about.html and guide/index.html are reachable by
// shorter names, and two names hold a space and an accented letter that arrive escaped. The font's
// length is given as 6 because its bytes contain a NUL, where a plain literal would end.
EmbeddedAssetSet sample_set() {
    return test::make_asset_set(
        {
            {"/index.html", entry_page},
            {"/assets/index-abc.js", bundle},
            {"/assets/index-abc.css", "body{}"},
            {"/fonts/dm-sans-latin-400-normal.woff2", std::string("wOF2\0\1", 6)},
            {"/icon.svg", "<svg/>"},
            {"/about.html", "<p>about</p>"},
            {"/guide/index.html", "<p>guide</p>"},
            {"/a b.txt", "spaced"},
            {"/caf\xc3\xa9.txt", "accented"},
        },
        {{HashSource::Kind::Script, test::sha256_source(bundle)}},
        {{"/index.html", {}}, {"/about.html", {{HashSource::Kind::Script, "'sha256-inline'"}}}});
}

struct PathCase {
    const char* target;
    const char* answered;
};

TEST(PageRequest, request_paths_are_answered_by_the_first_of_four_forms) {
    // The query is dropped and escapes are decoded, then the forms are tried: the path itself,
    // with .html, with /index.html, and at last the entry page. So "/about" finds /about.html,
    // "/guide" misses twice before /guide/index.html, and "/missing.png" ends at the entry page.
    // Broken escapes and climbing paths match no stored name and end there too.
    const PathCase cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index.html/", "/index.html"},
        {"/?token=abc", "/index.html"},
        {"/about", "/about.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"/assets/index-abc.js?v=2", "/assets/index-abc.js"},
        {"/fonts/dm-sans-latin-400-normal.woff2", "/fonts/dm-sans-latin-400-normal.woff2"},
        {"/missing.png", "/index.html"},
        {"/organise/some/deep/view", "/index.html"},
        {"/a%20b.txt", "/a b.txt"},
        {"/caf%C3%A9.txt", "/caf\xc3\xa9.txt"},
        {"/%61bout", "/about.html"},
        {"/%zz", "/index.html"},
        {"/%", "/index.html"},
        {"/%ff%fe", "/index.html"},
        {"/caf%C3.txt", "/index.html"},
        {"/..%2f..%2fetc%2fpasswd", "/index.html"},
        {"//index.html", "/index.html"},
    };
    EmbeddedAssetSet assets = sample_set();
    for (const PathCase& c : cases) {
        EXPECT_EQ(resolve_page_path(assets, c.target), std::optional<std::string>(c.answered)) << "target " << c.target;
    }
}

TEST(PageRequest, invalid_utf8_in_an_escape_becomes_the_replacement_character_before_lookup) {
    EmbeddedAssetSet assets = test::make_asset_set({{"/index.html", entry_page}, {"/x\xef\xbf\xbd.txt", "replaced"}});
    // The lone byte ff is not valid UTF-8 and turns into ef bf bd, the replacement character. The
    // set has a file under that very name, so finding it proves that the lookup uses the replaced
    // text.
    EXPECT_EQ(resolve_page_path(assets, "/x%ff.txt"), std::optional<std::string>("/x\xef\xbf\xbd.txt"));
}

TEST(PageRequest, a_set_without_an_entry_page_answers_unknown_paths_with_404) {
    EmbeddedAssetSet assets = test::make_asset_set({{"/app.js", bundle}});
    // The last form needs /index.html in the set. Without it there is nothing to fall back on,
    // which the response reports as 404.
    EXPECT_EQ(resolve_page_path(assets, "/"), std::nullopt);
    PageResponse response = answer_page_request(assets, "/nothing", 4000);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(answer_page_request(assets, "/app.js", 4000).status, 200);
}

TEST(PageRequest, the_entry_page_carries_the_policy_with_the_bundle_hash_and_the_bridge_origin) {
    EmbeddedAssetSet assets = sample_set();
    PageResponse response = answer_page_request(assets, "/", 43117);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.body, entry_page);
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
    // The whole header is compared, so any change to a directive or its order has to be repeated
    // here. Port 43117 from the request returns in connect-src, and the entry page's empty inline
    // list leaves the bundle hash alone in script-src.
    EXPECT_EQ(response.headers[0].second,
              "default-src 'self'; script-src 'self' " + test::sha256_source(bundle) +
                  "; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: blob:; "
                  "media-src 'self' data: blob:; connect-src 'self' ws://127.0.0.1:43117; object-src 'none'; "
                  "base-uri 'self'; frame-ancestors 'none'");
}

TEST(PageRequest, a_page_with_inline_scripts_gets_their_hashes_after_the_bundle_hash) {
    PageResponse response = answer_page_request(sample_set(), "/about", 1);
    ASSERT_EQ(response.headers.size(), 1u);
    // The search text runs from 'self' to the semicolon, which fixes both the order of the two
    // hashes and that nothing follows them.
    EXPECT_NE(response.headers[0].second.find("script-src 'self' " + test::sha256_source(bundle) + " 'sha256-inline';"),
              std::string::npos);
}

TEST(PageRequest, files_other_than_html_are_sent_as_they_are_without_a_policy) {
    struct TypeCase {
        const char* target;
        const char* type;
    };
    const TypeCase cases[] = {
        {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
        {"/assets/index-abc.css", "text/css; charset=utf-8"},
        {"/fonts/dm-sans-latin-400-normal.woff2", "font/woff2"},
        {"/icon.svg", "image/svg+xml"},
        {"/a%20b.txt", "text/plain; charset=utf-8"},
    };
    EmbeddedAssetSet assets = sample_set();
    for (const TypeCase& c : cases) {
        PageResponse response = answer_page_request(assets, c.target, 1);
        EXPECT_EQ(response.status, 200) << c.target;
        EXPECT_EQ(response.content_type, c.type) << c.target;
        // The policy is tied to HTML pages, so scripts, styles, fonts and pictures carry no extra
        // header.
        EXPECT_TRUE(response.headers.empty()) << c.target;
    }
    EXPECT_EQ(answer_page_request(assets, "/assets/index-abc.js", 1).body, bundle);
    // The explicit length makes the comparison reach past the NUL, so a body cut off there would
    // fail.
    EXPECT_EQ(answer_page_request(assets, "/fonts/dm-sans-latin-400-normal.woff2", 1).body, std::string("wOF2\0\1", 6));
}

TEST(PageRequest, a_file_whose_stored_bytes_are_damaged_is_answered_with_an_error_not_garbage) {
    EmbeddedAssetSet::Files files;
    files.emplace("/index.html", test::brotli_compress(entry_page));
    // Half a stream begins as proper brotli and then stops, while junk.js below is not brotli from
    // the start: two ways for unpacking to fail.
    std::string cut = test::brotli_compress(bundle + bundle + bundle);
    files.emplace("/app.js", cut.substr(0, cut.size() / 2));
    files.emplace("/junk.js", "definitely not brotli");
    // Built directly, since make_asset_set would compress the damaged bytes once more and so turn
    // them into valid streams.
    EmbeddedAssetSet assets(std::move(files), {}, {});
    // The file exists but cannot be unpacked, hence 500 and neither 404 nor the entry page.
    EXPECT_EQ(answer_page_request(assets, "/app.js", 1).status, 500);
    EXPECT_EQ(answer_page_request(assets, "/junk.js", 1).status, 500);
    // Damage stays with its own file: the entry page in the same set is still served.
    EXPECT_EQ(answer_page_request(assets, "/", 1).status, 200);
}

}  // namespace
}  // namespace qb::config
