/*
 * Runs the updater against a stub HTTPS server, with signatures made by the real minisign program,
 * and checks what ends up on disk. A check turns a manifest into a release, no update or an error
 * text. An install takes a release, downloads it with progress messages, verifies it, replaces the
 * executable and asks for a restart through a callback that only records the call. The fixture
 * makes fresh keys and a fresh installed program for each test, and a stub reply is pushed before
 * the request it answers. The page test near the end goes through both steps by way of the shell
 * calls.
 */
#include "desktop/native/update/updater.h"

#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tools/tool_runner.h"
#include "desktop/native/update/executable_installer.h"
#include "desktop/native/update/minisign_check.h"
#include "desktop/native/update/update_calls.h"
#include "tests/fixtures/https_stub.h"
#include "tests/fixtures/recording_reply.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::update {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpsStub;
using test::StubReply;
using test::TempDir;

constexpr const char* manifest_url = "https://releases.quillbarrow.test/latest.json";
constexpr const char* artefact_url = "https://releases.quillbarrow.test/quillbarrow-1.0.2";

// Encodes with padding in the standard alphabet, the form in which the tests hand public keys and
// signature files to the updater.
std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The length macro counts the terminating NUL that sodium writes. Five input bytes give a
    // buffer of 9, of which 8 are text, so the last character must go or it would become part of
    // the key or signature.
    out.resize(out.size() - 1);
    return out;
}

// A failed assertion leaves only this helper. The test is marked as failed, but the caller goes on
// to its next statement, so a missing key or signature file may show up as a second failure.
void run_minisign(std::vector<std::string> args) {
    auto result = tools::run_tool_output({.program = "/usr/bin/minisign", .args = std::move(args)});
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->exit_code, 0u) << result->stderr_bytes;
}

// The tests are built around 1.0.1: 1.0.2 is newer, while 1.0.1-rc.1 is older because a
// pre-release comes before its release.
config::SemanticVersion running_version() { return {.major = 1, .minor = 0, .patch = 1}; }

// Two key pairs made with minisign, a copy of a program standing in for the
// installed application, and the new release: another real program, signed.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init returns 1 when the library was already set up, as happens from the second
        // test in a process on, so only a negative result is a failure.
        ASSERT_GE(sodium_init(), 0);
        for (const char* name : {"a", "b"}) {
            // -W leaves the secret key without a password. Otherwise minisign would ask for one
            // here and again at each signing.
            run_minisign({"-G", "-W", "-p", (dir / (std::string(name) + ".pub")).string(), "-s",
                          (dir / (std::string(name) + ".key")).string()});
        }
        // The program gets a directory of its own, apart from the keys and signature files in
        // `dir`, so that expect_untouched can count what lies beside it.
        installed = dir / "app" / "quillbarrow";
        std::filesystem::create_directories(installed.parent_path());
        std::filesystem::copy_file("/usr/bin/true", installed);
        old_program = test::read_file(installed);
        new_program = test::read_file("/usr/bin/false");
        // If both programs had the same bytes, neither a replaced nor an untouched executable
        // could be told from the other.
        ASSERT_NE(old_program, new_program);
    }

    // Encodes the whole .pub file, with its comment line, and not just the key line inside it.
    std::string pubkey(const char* name) { return base64(test::read_file(dir / (std::string(name) + ".pub"))); }

    // The Base64 of the signature file of `bytes` made with key `name`.
    std::string sign(std::string_view bytes, const char* name = "a", std::vector<std::string> extra = {}) {
        // Each call overwrites the same input and signature files. Earlier results stay usable
        // because the signature is returned as text and not as a path.
        const auto file = dir / "to-sign";
        test::write_file(file, bytes);
        std::vector<std::string> args = {"-S",
                                         "-s",
                                         (dir / (std::string(name) + ".key")).string(),
                                         "-m",
                                         file.string(),
                                         "-x",
                                         (dir / "sig").string(),
                                         "-t",
                                         "quillbarrow 1.0.2"};
        // Extra options go last; the legacy case passes -l this way to get the older signature
        // format.
        args.insert(args.end(), extra.begin(), extra.end());
        run_minisign(args);
        return base64(test::read_file(dir / "sig"));
    }

    // Builds a new Updater for each use, so nothing carries over between calls except what the
    // stub has recorded. Only key "a" is configured, which makes any signature by "b" a foreign
    // one.
    Updater updater(DownloadLimits limits = {}) {
        return Updater({.endpoints = {manifest_url}, .pubkey = pubkey("a")}, running_version(), stub.agent_options(),
                       limits);
    }

    // Makes a release by hand, so that download tests need no manifest reply. Leaving out `size`
    // means the release states no size to hold the download to.
    Release release(std::string signature, std::optional<std::uint64_t> size = std::nullopt) {
        return Release{.current_version = "1.0.1",
                       .version = "1.0.2",
                       .url = artefact_url,
                       .signature = std::move(signature),
                       .size = size};
    }

    // What one install run left behind: its result, the progress messages in order of arrival, and
    // one entry per restart with the executable first and its arguments after it.
    struct Installed {
        std::expected<void, std::string> result;
        std::vector<json> progress;
        std::vector<std::vector<std::string>> restarts;
    };

    // Both callbacks write into the local `out` by reference, so they have to run before this
    // returns. The restart callback reports success without starting anything.
    Installed download_and_install(const Release& r, DownloadLimits limits = {}) {
        Installed out;
        // The argument with a space in it shows that arguments are passed on as a list and are not
        // split or joined on the way.
        ExecutableInstaller installer(installed, {installed.string(), "--serve", "a b"},
                                      [&](const std::filesystem::path& exe, const std::vector<std::string>& args) {
                                          std::vector<std::string> call = {exe.string()};
                                          call.insert(call.end(), args.begin(), args.end());
                                          out.restarts.push_back(call);
                                          return std::expected<void, std::string>();
                                      });
        out.result = updater(limits).download_and_install(
            r, [&](const json& message) { out.progress.push_back(message); }, installer);
        return out;
    }

    // A refused update must leave the old bytes in place, ask for no restart and clean up after
    // itself.
    void expect_untouched(const Installed& got) {
        EXPECT_EQ(test::read_file(installed), old_program);
        EXPECT_TRUE(got.restarts.empty());
        // The directory held one file before the install, so a count of 2 means that a temporary
        // or backup file was left.
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(installed.parent_path())) ++files;
        EXPECT_EQ(files, 1u) << "a stray file beside the executable";
    }

    TempDir dir;
    HttpsStub stub;
    std::filesystem::path installed;
    std::string old_program;
    std::string new_program;
};

// The result is compared with exactly -1, 0 or 1, not just by its sign.
TEST(SemanticVersionOrder, follows_numbers_then_pre_release_identifiers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Numbers compare as numbers, so 1.10.0 is above 1.9.0 and rc.2 below rc.10. A numeric
    // identifier ranks below a word, a longer list of identifiers ranks above its own prefix, and
    // build data after the plus sign does not count.
    const Case cases[] = {
        {"1.0.1", "1.0.1", 0},         {"1.0.2", "1.0.1", 1},       {"1.0.0", "1.0.1", -1},
        {"1.10.0", "1.9.0", 1},        {"2.0.0-rc.1", "2.0.0", -1}, {"2.0.0-rc.2", "2.0.0-rc.10", -1},
        {"2.0.0-alpha", "2.0.0-1", 1}, {"2.0.0-a.b", "2.0.0-a", 1}, {"1.0.1+build.5", "1.0.1", 0},
    };
    for (const auto& c : cases) {
        auto a = config::parse_semantic_version(c.a);
        auto b = config::parse_semantic_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare_versions(*a, *b), c.expected) << c.a << " vs " << c.b;
    }
}

// The Windows entry comes with a different address, so taking the first platform instead of the
// matching one would fail the test.
TEST_F(UpdaterTest, a_newer_release_for_this_platform_is_offered_with_its_fields) {
    const json manifest = {{"version", "1.0.2"},
                           {"notes", "Faster scans"},
                           {"pub_date", "2026-12-01T10:00:00Z"},
                           {"platforms",
                            {{"windows-x86_64", {{"url", "https://elsewhere.test/x.exe"}, {"signature", "c2ln"}}},
                             {"linux-x86_64", {{"url", artefact_url}, {"signature", "c2ln"}, {"size", 42}}}}}};
    stub.push_reply(StubReply{.body = manifest.dump()});
    auto found = updater().check();
    // There are two layers to the result: the outer one holds an error if the check failed, the
    // inner one is empty if there is no update.
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    const Release& r = **found;
    EXPECT_EQ(r.url, artefact_url);
    EXPECT_EQ(r.signature, "c2ln");
    EXPECT_EQ(r.size, 42u);
    // The page gets other names than the manifest uses: `pub_date` becomes `date` and `notes`
    // becomes `body`. The manifest itself goes along whole as `rawJson`.
    EXPECT_EQ(r.to_page(), (json{{"currentVersion", "1.0.1"},
                                 {"version", "1.0.2"},
                                 {"date", "2026-12-01T10:00:00Z"},
                                 {"body", "Faster scans"},
                                 {"rawJson", manifest}}));
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].host, "releases.quillbarrow.test");
    EXPECT_EQ(requests[0].path, "/latest.json");
    EXPECT_EQ(requests[0].headers.find("Accept")->second, "application/json");
}

TEST_F(UpdaterTest, no_newer_release_or_a_204_is_no_update) {
    // The same version, a lower patch, a pre-release of the running version and a lower minor line
    // under major 0. These manifests also have `url` and `signature` at the top level, without a
    // `platforms` object.
    for (const char* version : {"1.0.1", "1.0.0", "1.0.1-rc.1", "0.9.9"}) {
        stub.push_reply(
            StubReply{.body = json{{"version", version}, {"url", artefact_url}, {"signature", "c2ln"}}.dump()});
        auto found = updater().check();
        ASSERT_TRUE(found) << found.error();
        EXPECT_FALSE(found->has_value()) << version;
    }
    // A 204 is a successful answer with no release in it, unlike the 500 in the next test, which
    // is an error.
    stub.push_reply(StubReply{.status = 204, .body = ""});
    auto found = updater().check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value());
}

TEST_F(UpdaterTest, bad_manifests_wrong_platforms_and_settings_fail_with_their_texts) {
    struct Case {
        StubReply reply;
        std::string expected;
    };
    // Each manifest has one thing wrong. The one without `url` still has a signature and the other
    // way round, so each text can be tied to its own missing field.
    const std::vector<Case> cases = {
        {{.body = "{not json"}, "The release manifest could not be read: "},
        {{.body = R"(["1.0.2"])"}, "The release manifest is not a JSON object"},
        {{.body = R"({"version":"1.0.2","signature":"c2ln"})"}, "the `url` field was not set on the updater response"},
        {{.body = R"({"version":"1.0.2","url":"https://x.test/a"})"},
         "the `signature` field was not set on the updater response"},
        {{.body = R"({"version":"1.0.2","platforms":{"windows-x86_64":{"url":"https://x.test/a","signature":"s"},)"
                  R"("darwin-aarch64":{"url":"https://x.test/b","signature":"s"}}})"},
         "None of the fallback platforms `linux-x86_64` were found in the response `platforms` object"},
        {{.status = 500, .body = "down"}, "The update server answered with status 500"},
    };
    for (const auto& c : cases) {
        stub.push_reply(c.reply);
        auto found = updater().check();
        ASSERT_FALSE(found) << c.reply.body;
        // Only the start is compared, because the text for unreadable JSON goes on with details
        // after the colon.
        EXPECT_TRUE(found.error().starts_with(c.expected)) << found.error();
    }

    // Without an endpoint, or with a plain http one, the check has to fail before it connects.
    auto none = Updater({}, running_version(), stub.agent_options()).check();
    EXPECT_EQ(none.error(), "Updater does not have any endpoints set.");
    auto plain = Updater({.endpoints = {"http://releases.quillbarrow.test/latest.json"}}, running_version(),
                         stub.agent_options())
                     .check();
    EXPECT_EQ(plain.error(), "The configured updater endpoint must use a secure protocol like `https`.");
    // Six replies were pushed and six requests came in, so the two badly configured updaters sent
    // none.
    EXPECT_EQ(stub.request_count(), cases.size());
}

TEST_F(UpdaterTest, a_good_release_is_downloaded_with_progress_in_order_installed_and_restarted) {
    stub.push_reply(StubReply{.body = new_program, .content_type = "application/octet-stream"});
    auto got = download_and_install(release(sign(new_program), new_program.size()));
    EXPECT_TRUE(got.result) << got.result.error();

    EXPECT_EQ(test::read_file(installed), new_program);
    // The downloaded bytes carry no file mode. The new file must end up with the mode the old one
    // was copied with, or it could not be started.
    EXPECT_EQ(std::filesystem::status(installed).permissions(), std::filesystem::status("/usr/bin/true").permissions());
    ASSERT_EQ(got.restarts.size(), 1u);
    // The path appears twice: first as the executable to start, then as the first of the arguments
    // given to the installer.
    EXPECT_EQ(got.restarts[0], (std::vector<std::string>{installed.string(), installed.string(), "--serve", "a b"}));

    // Started, at least one Progress and Finished. How many chunks there are depends on how the
    // data arrives, so it is not fixed.
    ASSERT_GE(got.progress.size(), 3u);
    EXPECT_EQ(got.progress.front(), (json{{"event", "Started"}, {"data", {{"contentLength", new_program.size()}}}}));
    EXPECT_EQ(got.progress.back(), (json{{"event", "Finished"}}));
    std::uint64_t received = 0;
    // Leaves out the first and last message. Every one between them must be a chunk, and the chunk
    // lengths are added up to compare with the full size.
    for (std::size_t i = 1; i + 1 < got.progress.size(); ++i) {
        ASSERT_EQ(got.progress[i]["event"], "Progress");
        received += got.progress[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(received, new_program.size());
    EXPECT_EQ(stub.requests().at(0).headers.find("Accept")->second, "application/octet-stream");
}

TEST_F(UpdaterTest, a_download_without_a_length_starts_with_no_total_and_counts_every_chunk) {
    // A chunked reply has no Content-Length, and this release states no size either, so Started
    // has to give null as the total.
    stub.push_reply(StubReply{.body = new_program, .content_type = "application/octet-stream", .chunked = true});
    auto got = download_and_install(release(sign(new_program)));
    EXPECT_TRUE(got.result) << got.result.error();
    ASSERT_FALSE(got.progress.empty());
    EXPECT_EQ(got.progress.front(), (json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
    std::uint64_t received = 0;
    for (const auto& message : got.progress) {
        if (message["event"] == "Progress") received += message["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(received, new_program.size());
}

TEST_F(UpdaterTest, refused_downloads_and_signatures_leave_the_program_as_it_was) {
    std::string altered = new_program;
    // Flips a single bit, which changes the content but keeps the length, so no size check can
    // catch it and only the signature can.
    altered[altered.size() / 2] ^= 0x20;
    const std::string good = sign(new_program);
    struct Case {
        const char* name;
        StubReply reply;
        Release release;
        std::string expected;
    };
    // The stated size is missed by one byte in both larger cases, once with a length header and
    // once chunked, where the excess shows only as data arrives. The shell script is correctly
    // signed, so its refusal shows that a good signature alone is not enough to be installed.
    const std::vector<Case> cases = {
        {"altered after signing", {.body = altered}, release(good), "The signature verification failed"},
        {"signed by another key",
         {.body = new_program},
         release(sign(new_program, "b")),
         "The signature was created with a different key than the one provided"},
        {"legacy signature",
         {.body = new_program},
         release(sign(new_program, "a", {"-l"})),
         "This signature algorithm is not supported by this implementation"},
        {"signature not base64",
         {.body = new_program},
         release("%%%"),
         "The release signature is not valid Base64; it must be the Base64 form of the contents of the signature "
         "file made when the release was built"},
        {"truncated",
         {.body = new_program, .cut_after = new_program.size() / 2},
         release(good),
         "The download broke off before it was complete"},
        {"shorter than stated",
         {.body = new_program.substr(0, 100)},
         release(good, new_program.size()),
         "The download broke off before it was complete"},
        {"larger than stated",
         {.body = new_program},
         release(good, new_program.size() - 1),
         "The download is larger than the " + std::to_string(new_program.size() - 1) +
             " bytes the release states; it was refused"},
        {"larger than stated, sent without a length",
         {.body = new_program, .chunked = true},
         release(good, new_program.size() - 1),
         "The download is larger than the " + std::to_string(new_program.size() - 1) +
             " bytes the release states; it was refused"},
        {"missing", {.status = 404, .body = "gone"}, release(good), "Download request failed with status: 404"},
        {"signed but not a program",
         {.body = "#!/bin/sh\necho hi\n"},
         release(sign("#!/bin/sh\necho hi\n")),
         "The downloaded update is not a program for this computer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is const, so the content type is set on a copy.
        StubReply reply = c.reply;
        reply.content_type = "application/octet-stream";
        stub.push_reply(reply);
        auto got = download_and_install(c.release);
        ASSERT_FALSE(got.result);
        EXPECT_EQ(got.result.error(), c.expected);
        // All cases share one installed file, so each one also relies on those before it having
        // left the program alone.
        expect_untouched(got);
    }
}

TEST_F(UpdaterTest, a_download_past_its_time_limit_is_refused) {
    // The reply is delayed for 5 s against a limit of 300 ms. The signature is good and no size is
    // stated, so time is the only ground for refusal.
    stub.push_reply(StubReply{.body = new_program, .content_type = "application/octet-stream", .delay = 5s});
    auto got = download_and_install(release(sign(new_program)), {.time_limit = 300ms});
    EXPECT_EQ(got.result.error(), "The download did not finish in time");
    expect_untouched(got);
}

// The page's calls, as the shell routes them: the check hands out a handle,
// the install of that handle replaces the program and asks for the restart.
TEST_F(UpdaterTest, the_page_calls_check_then_install_the_found_release) {
    // Sends one command and waits for its reply. The reply object is shared between the call and
    // this function, so it outlives whichever lets go first. If no answer comes, an empty one is
    // returned and the checks on it fail.
    auto page_call = [](const config::AppContext& context, std::string cmd, json args) {
        auto reply = std::make_shared<test::RecordingReply>();
        shell::Call call{std::move(cmd), std::move(args), reply};
        if (call.cmd == "shell:updater.check") run_updater_check(context, std::move(call));
        else run_updater_download_and_install(context, std::move(call));
        return reply->wait().value_or(test::RecordingReply::Answer{});
    };
    config::AppContext unconfigured = config::build_app_context({});
    EXPECT_EQ(page_call(unconfigured, "shell:updater.check", json::object()).err,
              "Updater does not have any endpoints set.");

    config::AppContext context = config::build_app_context({});
    context.config.plugins["updater"]["endpoints"] = {manifest_url};
    context.config.plugins["updater"]["pubkey"] = pubkey("a");
    // The page calls take no agent options, so their requests are led to the stub through this
    // object, which has to live until both calls are done.
    test::SharedAgentDiversion diversion(stub.agent_options());
    std::vector<std::vector<std::string>> restarts;
    divert_install_target(InstallTarget{
        .executable = installed, .restart = [&](const std::filesystem::path& exe, const std::vector<std::string>&) {
            restarts.push_back({exe.string()});
            return std::expected<void, std::string>();
        }});

    // This path is not given running_version(), so the number is set high enough to count as
    // newer.
    const std::string version = "99.0.0";
    stub.push_reply(StubReply{
        .body = json{{"version", version},
                     {"platforms", {{"linux-x86_64", {{"url", artefact_url}, {"signature", sign(new_program)}}}}}}
                    .dump()});
    auto found = page_call(context, "shell:updater.check", json::object());
    ASSERT_TRUE(found.ok) << found.err.value_or("");
    EXPECT_EQ((*found.ok)["version"], version);
    ASSERT_TRUE((*found.ok)["rid"].is_number_unsigned());

    stub.push_reply(StubReply{.body = new_program, .content_type = "application/octet-stream"});
    // The page passes back only the handle from the check. The address and signature come from the
    // release found then, not from the page.
    auto installed_answer = page_call(context, "shell:updater.download_and_install", {{"rid", (*found.ok)["rid"]}});
    // Success is an answer holding JSON null, which differs from having no `ok` value at all.
    EXPECT_EQ(installed_answer.ok, json(nullptr)) << installed_answer.err.value_or("");
    EXPECT_EQ(test::read_file(installed), new_program);
    EXPECT_EQ(restarts, (std::vector<std::vector<std::string>>{{installed.string()}}));
    // The diverted target's restart function refers to the local `restarts`, so it is taken away
    // before that vector is gone.
    divert_install_target(std::nullopt);
}

// The first key is not Base64, the second is well-formed Base64 without a minisign key in it; both
// give the same text.
TEST(MinisignCheck, a_public_key_that_is_not_minisign_data_is_refused) {
    EXPECT_EQ(check_minisign("x", "c2ln", "%%").error(), "Invalid encoding in minisign data");
    EXPECT_EQ(check_minisign("x", "c2ln", "aGVsbG8=").error(), "Invalid encoding in minisign data");
}

}  // namespace
}  // namespace qb::update
