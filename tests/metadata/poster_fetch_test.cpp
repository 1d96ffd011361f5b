// What a poster download accepts: addresses, image kinds, the Base64 of the
// data: URL and the cache's limit. Downloads themselves are tested through
// the bridge (tests/commands/poster_commands_test.cpp).

#include "core/metadata/poster_fetch.h"

#include <string>

#include <gtest/gtest.h>

namespace qb::metadata {
namespace {

using namespace std::string_literals;

TEST(PosterAddress, only_https_to_exactly_one_of_the_two_image_hosts) {
    struct Case {
        std::string url;
        std::string result;  // the lower-cased host, or the refusal
    };
    // The host has to match as a whole. An extra label in front, a longer name behind, a missing
    // label and a trailing dot each make a different host, and the refusal names the host that was
    // found.
    const std::string not_ours = ", which is not a host this app fetches posters from";
    const Case cases[] = {
        {"https://image.tmdb.org/t/p/w342/a.jpg", "image.tmdb.org"},
        {"https://m.media-amazon.com/images/M/a.jpg", "m.media-amazon.com"},
        {"https://IMAGE.TMDB.org/t/p/w342/a.jpg", "image.tmdb.org"},
        {"https://image.tmdb.org", "image.tmdb.org"},
        {"https://image.tmdb.org?x=1", "image.tmdb.org"},
        {"https://image.tmdb.org#top", "image.tmdb.org"},
        {"http://image.tmdb.org/a.jpg", "poster URL is not https"},
        {"HTTPS://image.tmdb.org/a.jpg", "poster URL is not https"},
        {"https:/", "poster URL is not https"},
        {"", "poster URL is not https"},
        {"ftp://image.tmdb.org/a.jpg", "poster URL is not https"},
        {"https://", "poster URL has no host"},
        {"https:///a.jpg", "poster URL has no host"},
        {"https://image.tmdb.org:443/a.jpg", "poster URL host is not a plain hostname"},
        {"https://user@image.tmdb.org/a.jpg", "poster URL host is not a plain hostname"},
        {"https://[::1]/a.jpg", "poster URL host is not a plain hostname"},
        {"https://image.tmdb.org\\@evil.test/a.jpg", "poster URL host is not a plain hostname"},
        {"https://im\xC3\xA4ge.tmdb.org/a.jpg", "poster URL host is not a plain hostname"},
        {"https://evil.test/a.jpg", "poster URL points at evil.test" + not_ours},
        {"https://cdn.image.tmdb.org/a.jpg", "poster URL points at cdn.image.tmdb.org" + not_ours},
        {"https://image.tmdb.org.evil.test/a.jpg", "poster URL points at image.tmdb.org.evil.test" + not_ours},
        {"https://notimage.tmdb.org/a.jpg", "poster URL points at notimage.tmdb.org" + not_ours},
        {"https://media-amazon.com/a.jpg", "poster URL points at media-amazon.com" + not_ours},
        {"https://image.tmdb.org./a.jpg", "poster URL points at image.tmdb.org." + not_ours},
    };
    for (const Case& c : cases) {
        auto checked = check_poster_address(c.url, "poster URL");
        // The accepted host and the refusal are both strings, so a single column of the table can
        // hold either.
        EXPECT_EQ(checked ? *checked : checked.error(), c.result) << c.url;
    }
    // The second argument opens the refusal, so a caller can say which address failed; here the
    // same rule is worded for a redirect.
    EXPECT_EQ(check_poster_address("http://image.tmdb.org/a.jpg", "poster redirect").error(),
              "poster redirect is not https");
}

// JPEG needs three bytes, PNG its eight and GIF six, in the 87a or 89a form. WebP needs one byte
// more than its marks: RIFF, four bytes that are not looked at and WEBP make 12 bytes and give
// nothing, while a 13th byte gives image/webp. RIFF alone is not enough, as the WAVE row shows.
TEST(PosterImageKind, the_first_bytes_decide_with_each_kinds_least_length) {
    struct Case {
        std::string body;
        std::optional<std::string_view> kind;
    };
    const Case cases[] = {
        {"\xFF\xD8\xFF"s, "image/jpeg"},
        {"\xFF\xD8\xFF\xE0rest"s, "image/jpeg"},
        {"\xFF\xD8"s, std::nullopt},
        {""s, std::nullopt},
        {"\x89PNG\r\n\x1A\n"s, "image/png"},
        {"\x89PNG\r\n\x1A"s, std::nullopt},
        {"GIF89a"s, "image/gif"},
        {"GIF87a"s, "image/gif"},
        {"GIF88a"s, std::nullopt},
        {"GIF89"s, std::nullopt},
        {"RIFF\x01\x02\x03\x04WEBP"s, std::nullopt},
        {"RIFF\x01\x02\x03\x04WEBPV"s, "image/webp"},
        {"RIFF\x01\x02\x03\x04WAVEfmt"s, std::nullopt},
        {"<!DOCTYPE html><html></html>"s, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(poster_media_type(c.body), c.kind) << c.body;
}

// Three bytes become four characters, and a last group of one or two bytes is filled up with two
// or one equals signs.
TEST(PosterBase64, standard_alphabet_with_padding_and_no_line_breaks) {
    EXPECT_EQ(to_base64(""), "");
    EXPECT_EQ(to_base64("f"), "Zg==");
    EXPECT_EQ(to_base64("fo"), "Zm8=");
    EXPECT_EQ(to_base64("foo"), "Zm9v");
    EXPECT_EQ(to_base64("foob"), "Zm9vYg==");
    EXPECT_EQ(to_base64("fooba"), "Zm9vYmE=");
    EXPECT_EQ(to_base64("foobar"), "Zm9vYmFy");
    // The bits of FB FF BF split into the six-bit values 62, 63, 62, 63, which are the two
    // characters where the standard and the URL-safe alphabets differ.
    EXPECT_EQ(to_base64("\xFB\xFF\xBF"s), "+/+/");
    const std::string long_text(100, 'x');
    EXPECT_EQ(to_base64(long_text).find('\n'), std::string::npos);
    // 100 bytes are 33 full groups and one byte over, so 34 groups of four characters: 136. A line
    // break anywhere would make the text longer.
    EXPECT_EQ(to_base64(long_text).size(), 136u);
}

TEST(PosterCache, a_new_poster_empties_a_full_cache_first) {
    std::unordered_map<std::string, std::string> cache;
    // 59 entries leave room for one more, so "new" is still added as the 60th. The poster after it
    // finds the cache full, and the cache is emptied before that one is stored.
    for (int i = 0; i < 59; ++i) remember_poster(cache, "u" + std::to_string(i), "d");
    remember_poster(cache, "new", "data:1");
    EXPECT_EQ(cache.size(), 60u);
    // Replacing an entry of a full cache empties it too: the rule counts
    // entries, not keys.
    remember_poster(cache, "newer", "data:2");
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.at("newer"), "data:2");
    // With one entry the cache is not full, so storing under the same key overwrites the value and
    // clears nothing.
    remember_poster(cache, "newer", "data:3");
    EXPECT_EQ(cache.at("newer"), "data:3");
    EXPECT_EQ(cache.size(), 1u);
}

// The diversion asks for redirects and a one-byte body limit, and neither survives:
// poster_agent_options sets its own values for both and takes over connect_to. That keeps a
// diverted test under the same limits as a real download.
TEST(PosterAgent, never_follows_redirects_and_caps_the_body_whatever_the_diversion) {
    HttpAgentOptions diverted;
    diverted.follow_redirects = true;
    diverted.max_redirects = 9;
    diverted.max_body_bytes = 1;
    diverted.connect_to = {"::127.0.0.1:1"};
    divert_poster_agent(diverted);
    const HttpAgentOptions options = poster_agent_options();
    // The diversion stays in force until it is replaced. It is taken back once the options are
    // copied, so that the plain options below, and later tests in the same process, do not see it.
    divert_poster_agent(std::nullopt);
    EXPECT_FALSE(options.follow_redirects);
    EXPECT_EQ(options.max_body_bytes, poster_body_limit);
    EXPECT_EQ(options.connect_to, diverted.connect_to);

    const HttpAgentOptions plain = poster_agent_options();
    EXPECT_FALSE(plain.follow_redirects);
    EXPECT_EQ(plain.connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(plain.total_timeout, std::chrono::seconds(20));
    EXPECT_TRUE(plain.connect_to.empty());
}

}  // namespace
}  // namespace qb::metadata
