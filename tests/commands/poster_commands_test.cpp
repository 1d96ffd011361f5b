// get_poster through the bridge, against a local HTTPS stub that plays both
// image hosts: what is refused and with which words, redirects followed by
// hand, the size cap, the image check, the cache and the two settings.

#include <string>

#include <gtest/gtest.h>

#include "tests/commands/lookup_bridge.h"

namespace qb::commands {
namespace {

using namespace std::string_literals;
using json = nlohmann::json;
using test::StubReply;

const std::string poster = "https://image.tmdb.org/t/p/w342/heat.jpg";
const std::string png_bytes = "\x89PNG\r\n\x1A\nIHDR\x00\x01"s;
const std::string png_data_url = "data:image/png;base64,iVBORw0KGgpJSERSAAE=";
const std::string not_ours = ", which is not a host this app fetches posters from";

StubReply image(std::string body, std::string content_type = "image/png") {
    return StubReply{.status = 200, .body = std::move(body), .content_type = std::move(content_type)};
}

StubReply redirect(std::string location, int status = 302) {
    return StubReply{.status = status, .body = {}, .content_type = "text/plain", .headers = {{"Location", location}}};
}

class PosterCommands : public test::LookupBridge {
protected:
    test::BridgeAnswer get_poster(const std::string& url) { return call("get_poster", {{"url", url}}); }

    std::string refused(const std::string& url) {
        auto answer = get_poster(url);
        EXPECT_FALSE(answer.ok) << url;
        return answer.err.value_or("");
    }
};

TEST_F(PosterCommands, a_poster_comes_back_as_a_data_url_and_is_cached) {
    m_stub.push_reply(image(png_bytes, "image/jpeg"));
    auto answer = get_poster(poster);
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    // Judged by its first bytes, not by the Content-Type it was sent with.
    EXPECT_EQ(*answer.ok, png_data_url);
    const auto requests = m_stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/t/p/w342/heat.jpg");
    EXPECT_EQ(requests[0].host, "image.tmdb.org");
    EXPECT_EQ(m_state.poster_cache.lock()->at(poster), png_data_url);

    // Offline, the cached poster is still shown; another one is not fetched.
    go_offline();
    answer = get_poster(poster);
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    EXPECT_EQ(*answer.ok, png_data_url);
    EXPECT_EQ(refused("https://image.tmdb.org/t/p/w342/other.jpg"),
              "Showing poster artwork needs the network, and Work Offline is on. Turn it off in Settings to use "
              "this.");
    EXPECT_NE(log_text().find("INFO  blocked by offline mode: Showing poster artwork"), std::string::npos)
        << log_text();
    EXPECT_EQ(m_stub.request_count(), 1u);

    // Switched off, not even the cache answers, but it keeps its entries.
    m_state.settings.lock()->show_poster_artwork = false;
    EXPECT_EQ(refused(poster), "poster artwork is switched off in Settings");
    EXPECT_EQ(m_state.poster_cache.lock()->size(), 1u);
    m_state.settings.lock()->show_poster_artwork = true;
    EXPECT_TRUE(get_poster(poster).ok);
}

TEST_F(PosterCommands, refused_addresses_make_no_request_and_are_logged) {
    struct Case {
        std::string url;
        std::string text;
    };
    const Case cases[] = {
        {"http://image.tmdb.org/t/p/w342/heat.jpg", "poster URL is not https"},
        {"HTTPS://image.tmdb.org/t/p/w342/heat.jpg", "poster URL is not https"},
        {"https://", "poster URL has no host"},
        {"https://evil.test/heat.jpg", "poster URL points at evil.test" + not_ours},
        {"https://posters.image.tmdb.org/heat.jpg", "poster URL points at posters.image.tmdb.org" + not_ours},
        {"https://image.tmdb.org.evil.test/heat.jpg", "poster URL points at image.tmdb.org.evil.test" + not_ours},
        {"https://image.tmdb.org:8443/heat.jpg", "poster URL host is not a plain hostname"},
        {"https://me:secret@image.tmdb.org/heat.jpg", "poster URL host is not a plain hostname"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refused(c.url), c.text) << c.url;
        EXPECT_NE(log_text().find("WARN  refused to fetch a poster: " + c.text), std::string::npos) << c.url;
    }
    EXPECT_EQ(m_stub.request_count(), 0u);
    EXPECT_TRUE(m_state.poster_cache.lock()->empty());
}

TEST_F(PosterCommands, redirects_are_held_to_the_same_rules) {
    struct Case {
        std::string location;
        std::string text;
    };
    const Case cases[] = {
        {"http://image.tmdb.org/t/p/w342/heat.jpg", "poster redirect is not https"},
        {"w342/heat.jpg", "poster redirect is not https"},
        {"https://evil.test/heat.jpg", "poster redirect points at evil.test" + not_ours},
        {"//evil.test/heat.jpg", "poster redirect points at evil.test" + not_ours},
        {"https://image.tmdb.org:8443/heat.jpg", "poster redirect host is not a plain hostname"},
    };
    for (const Case& c : cases) {
        m_stub.push_reply(redirect(c.location));
        EXPECT_EQ(refused(poster), c.text) << c.location;
    }
    // One request each: the refused target is never asked.
    EXPECT_EQ(m_stub.request_count(), std::size(cases));
    EXPECT_NE(log_text().find("WARN  refused to fetch a poster: poster redirect is not https"), std::string::npos);
}

TEST_F(PosterCommands, four_redirects_are_followed_by_hand_and_a_fifth_is_too_many) {
    // Relative, protocol-relative and absolute targets, the other image host
    // included; the cache keeps the address the page sent.
    m_stub.push_reply(redirect("/t/p/w500/heat.jpg", 301));
    m_stub.push_reply(redirect("//m.media-amazon.com/images/heat.jpg"));
    m_stub.push_reply(redirect("https://IMAGE.tmdb.org/t/p/w780/heat.jpg", 307));
    m_stub.push_reply(redirect("/last.gif", 308));
    m_stub.push_reply(image("GIF89a"));
    auto answer = get_poster(poster);
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    EXPECT_EQ(*answer.ok, "data:image/gif;base64,R0lGODlh");
    auto requests = m_stub.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].host, "image.tmdb.org");
    EXPECT_EQ(requests[1].path, "/t/p/w500/heat.jpg");
    EXPECT_EQ(requests[2].host, "m.media-amazon.com");
    EXPECT_EQ(requests[2].path, "/images/heat.jpg");
    // The host as the address wrote it; a relative target goes on with the
    // host in lower case.
    EXPECT_EQ(requests[3].host, "IMAGE.tmdb.org");
    EXPECT_EQ(requests[4].host, "image.tmdb.org");
    EXPECT_EQ(requests[4].path, "/last.gif");
    EXPECT_EQ(m_state.poster_cache.lock()->count(poster), 1u);

    for (int i = 0; i < 6; ++i) m_stub.push_reply(redirect("/again.jpg"));
    EXPECT_EQ(refused("https://image.tmdb.org/t/p/w342/loop.jpg"), "the poster redirected too many times");
    EXPECT_EQ(m_stub.request_count(), 10u);
    EXPECT_EQ(m_state.poster_cache.lock()->size(), 1u);
}

TEST_F(PosterCommands, failed_replies_and_bodies_that_are_no_image) {
    struct Case {
        StubReply reply;
        std::string text;
    };
    std::vector<Case> cases;
    cases.push_back({StubReply{.status = 302, .body = {}, .content_type = "text/plain"},
                     "image.tmdb.org refused the request (HTTP 302)."});
    cases.push_back({StubReply{.status = 404, .body = "gone", .content_type = "text/plain"},
                     "image.tmdb.org couldn't find what was asked for (HTTP 404)."});
    cases.push_back({StubReply{.status = 503, .body = {}, .content_type = "text/plain"},
                     "image.tmdb.org is having problems (HTTP 503) \u2014 try again later."});
    cases.push_back({image(""), "the poster URL did not return an image"});
    cases.push_back({image("\xFF\xD8"s), "the poster URL did not return an image"});
    cases.push_back({image("<!DOCTYPE html><html><body>Not here</body></html>", "image/jpeg"),
                     "the poster URL did not return an image"});
    cases.push_back({image("RIFF\x01\x02\x03\x04WEBP"s), "the poster URL did not return an image"});
    for (Case& c : cases) {
        m_stub.push_reply(std::move(c.reply));
        EXPECT_EQ(refused(poster), c.text);
    }
    EXPECT_TRUE(m_state.poster_cache.lock()->empty());
    EXPECT_EQ(log_text().find("refused to fetch a poster"), std::string::npos) << log_text();
}

TEST_F(PosterCommands, a_body_is_read_up_to_four_mebibytes) {
    const std::size_t limit = 4 * 1024 * 1024;
    std::string jpeg = "\xFF\xD8\xFF"s;
    jpeg.resize(limit, 'j');
    m_stub.push_reply(image(jpeg, "image/jpeg"));
    auto answer = get_poster(poster);
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_TRUE(answer.ok->get<std::string>().starts_with(prefix + "/9j/"));
    EXPECT_EQ(answer.ok->get<std::string>().size(), prefix.size() + (limit + 2) / 3 * 4);

    // One byte more is refused, whether the length is announced or not.
    jpeg.push_back('j');
    m_stub.push_reply(image(jpeg, "image/jpeg"));
    EXPECT_EQ(refused("https://image.tmdb.org/big.jpg"), "poster is larger than this app will download");
    StubReply chunked = image(jpeg, "image/jpeg");
    chunked.chunked = true;
    m_stub.push_reply(std::move(chunked));
    EXPECT_EQ(refused("https://image.tmdb.org/big.jpg"), "poster is larger than this app will download");
    EXPECT_EQ(m_state.poster_cache.lock()->size(), 1u);
}

TEST_F(PosterCommands, a_body_cut_short_is_a_read_error) {
    StubReply cut = image("\xFF\xD8\xFF"s + std::string(5000, 'x'), "image/jpeg");
    cut.cut_after = 100;
    m_stub.push_reply(std::move(cut));
    const std::string text = refused(poster);
    EXPECT_TRUE(text.starts_with("could not read the poster: ")) << text;
    EXPECT_GT(text.size(), std::string("could not read the poster: ").size());
}

TEST_F(PosterCommands, a_full_cache_is_emptied_before_a_new_poster_is_kept) {
    {
        auto cache = m_state.poster_cache.lock();
        for (int i = 0; i < 60; ++i) cache->emplace("https://image.tmdb.org/" + std::to_string(i), "data:x");
    }
    // A cached address is answered without touching the count.
    EXPECT_EQ(*get_poster("https://image.tmdb.org/7").ok, "data:x");
    m_stub.push_reply(image(png_bytes));
    ASSERT_TRUE(get_poster(poster).ok);
    auto cache = m_state.poster_cache.lock();
    ASSERT_EQ(cache->size(), 1u);
    EXPECT_EQ(cache->at(poster), png_data_url);
}

}  // namespace
}  // namespace qb::commands
