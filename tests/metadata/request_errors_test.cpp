/*
 * Checks the texts shown to the user when a lookup fails, and the gate that stops lookups while
 * offline. request_failure_message words a failure of the transport itself and leaves one that
 * carries a reply to the wording by status. read_json_body turns a body into a value or an error
 * text, and log_safe_text makes foreign text fit for a log line. offline_gate and
 * cannot_search_message both depend on the shared offline flag.
 */
#include "core/metadata/request_errors.h"

#include <gtest/gtest.h>

#include "tests/metadata/lookup_fixture.h"

namespace qb::metadata {
namespace {

// A 401 or 403 without a hint falls back to the general "refused" wording, as there is nothing to
// advise. The rows 499, 500, 599 and 600 mark the edges of the server-error range: 600 is already
// worded as a plain refusal.
TEST(HttpStatusMessage, words_each_class_of_status_and_uses_the_hint_only_for_401_and_403) {
    struct Case {
        std::uint16_t status;
        bool hint;
        const char* text;
    };
    const Case cases[] = {
        {401, true, "S rejected the request (HTTP 401) \u2014 do this."},
        {403, true, "S rejected the request (HTTP 403) \u2014 do this."},
        {401, false, "S refused the request (HTTP 401)."},
        {403, false, "S refused the request (HTTP 403)."},
        {404, true, "S couldn't find what was asked for (HTTP 404)."},
        {410, false, "S couldn't find what was asked for (HTTP 410)."},
        {429, true, "S is getting too many requests (HTTP 429) \u2014 wait a minute and try again."},
        {500, false, "S is having problems (HTTP 500) \u2014 try again later."},
        {599, false, "S is having problems (HTTP 599) \u2014 try again later."},
        {400, true, "S refused the request (HTTP 400)."},
        {499, false, "S refused the request (HTTP 499)."},
        {600, false, "S refused the request (HTTP 600)."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            http_status_message("S", c.hint ? std::optional<std::string_view>("do this") : std::nullopt, c.status),
            c.text);
    }
}

// Several kinds share one reason, so the user reads what went wrong and not which step noticed it.
// The time-out flag is looked at before the kind: a Connection failure reads "the connection
// failed", but with the flag set it reads "it timed out".
TEST(RequestFailureMessage, words_every_transport_failure_and_a_time_out_wins_over_its_kind) {
    struct Case {
        TransportFailure kind;
        bool timed_out;
        const char* reason;
    };
    const Case cases[] = {
        {TransportFailure::InvalidAddress, false, "the request was malformed"},
        {TransportFailure::UnsupportedScheme, false, "the request was malformed"},
        {TransportFailure::Insecure, false, "the request was malformed"},
        {TransportFailure::RequestBuild, false, "the request was malformed"},
        {TransportFailure::NameLookup, false, "the address lookup failed"},
        {TransportFailure::Connection, false, "the connection failed"},
        {TransportFailure::TooManyRedirects, false, "too many redirects"},
        {TransportFailure::MalformedStatusLine, false, "the reply was not valid HTTP"},
        {TransportFailure::MalformedHeader, false, "the reply was not valid HTTP"},
        {TransportFailure::Io, false, "the connection dropped"},
        {TransportFailure::ProxyAddress, false, "the proxy failed"},
        {TransportFailure::ProxyConnection, false, "the proxy failed"},
        {TransportFailure::ProxyAuthorisation, false, "the proxy failed"},
        {TransportFailure::Connection, true, "it timed out"},
        {TransportFailure::Io, true, "it timed out"},
    };
    for (const Case& c : cases) {
        // Without a reply the failure is worded by its kind. The hint is passed in as well but
        // must not show up, since it is advice for a refused key.
        const HttpFailure failure{.reply = std::nullopt, .kind = c.kind, .timed_out = c.timed_out, .detail = {}};
        EXPECT_EQ(
            request_failure_message("TMDB", "hint", failure),
            "Couldn't reach TMDB (" + std::string(c.reason) + ") \u2014 check your internet connection and try again.");
    }
    // A failure that carries a reply did reach the service, so the status decides the wording, and
    // this time the hint is used.
    const HttpFailure refused{.reply = HttpReply{.status = 401, .body = {}}};
    EXPECT_EQ(request_failure_message("TMDB", "hint", refused), "TMDB rejected the request (HTTP 401) \u2014 hint.");
}

// The body has to hold exactly one value. White space after it is fine, while a second value, a
// value cut short and an empty body are errors. A bare string counts as a value too, so callers
// cannot rely on getting an object.
TEST(ReadJsonBody, reads_one_value_with_trailing_white_space_and_names_the_place_of_a_fault) {
    EXPECT_EQ(*read_json_body(HttpReply{.status = 200, .body = "{\"a\": [1]}  \n"}),
              nlohmann::json::parse(R"({"a":[1]})"));
    EXPECT_EQ(*read_json_body(HttpReply{.status = 200, .body = "\"text\""}), "text");
    for (const char* body : {"", "{} {}", "{\"a\":", "<html>"}) {
        auto value = read_json_body(HttpReply{.status = 200, .body = body});
        ASSERT_FALSE(value) << body;
        EXPECT_TRUE(value.error().starts_with("Failed to read JSON: ")) << value.error();
    }
    const auto fault = read_json_body(HttpReply{.status = 200, .body = "{\n  \"a\": x}"});
    ASSERT_FALSE(fault);
    EXPECT_NE(fault.error().find("line 2 column"), std::string::npos) << fault.error();
}

TEST(LogSafeText, escapes_every_control_character_so_a_server_text_stays_on_one_line) {
    EXPECT_EQ(log_safe_text("plain é text"), "plain é text");
    // In the expected text the b after \x0A is the letter from the input, not a third digit of the
    // escape.
    EXPECT_EQ(log_safe_text("a\nb\rc\td"), "a\\x0Ab\\x0Dc\\x09d");
    EXPECT_EQ(log_safe_text("\x1b[31mred\x7f"), "\\x1B[31mred\\x7F");
    EXPECT_EQ(log_safe_text("x\u0085y\u2028z\u2029"), "x\\u{0085}y\\u{2028}z\\u{2029}");
    EXPECT_EQ(log_safe_text("bad \xff byte"), "bad \uFFFD byte");
}

class OfflineGate : public StubbedLookup {};

// The label passed to the gate opens the error text and ends the log line, so it has to read well
// in both places. While online the gate passes and writes nothing to the log.
TEST_F(OfflineGate, passes_while_online_and_blocks_with_one_info_line_while_offline) {
    EXPECT_TRUE(offline_gate(metadata_lookup_label));
    EXPECT_EQ(cannot_search_message(), "No metadata provider is available \u2014 cannot search.");
    EXPECT_EQ(log_text(), "");

    settings::offline_flag() = true;
    auto blocked = offline_gate(metadata_lookup_label);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(),
              "Looking up film and TV metadata needs the network, and Work Offline is on. Turn it off in Settings to "
              "use this.");
    EXPECT_EQ(offline_gate("Showing poster artwork").error(),
              "Showing poster artwork needs the network, and Work Offline is on. Turn it off in Settings to use this.");
    const std::string log = log_text();
    EXPECT_NE(log.find("INFO  blocked by offline mode: Looking up film and TV metadata\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO  blocked by offline mode: Showing poster artwork\n"), std::string::npos) << log;
    // The same call as above, before the flag was set, gave the text about a missing provider: the
    // function looks at the flag itself.
    EXPECT_EQ(cannot_search_message(), "Work Offline is on, so titles are not being looked up \u2014 cannot search.");
}

}  // namespace
}  // namespace qb::metadata
