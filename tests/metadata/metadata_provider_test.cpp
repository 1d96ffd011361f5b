/*
 * Checks how a metadata provider is chosen, how a year is read from a date, and how long overviews
 * are clipped, all without any network. The choice depends on the settings, an environment
 * variable and, for stored entries, the name saved with them. Tests whose outcome depends on the
 * key fix that variable for their own duration, because it outranks the key in the settings.
 * Providers are compared as short texts, so that a table row can state the whole outcome.
 */
#include "core/metadata/metadata_provider.h"

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace qb::metadata {
namespace {

settings::Settings settings_with(std::string provider, std::optional<std::string> key, bool offline = false) {
    settings::Settings s = settings::default_settings();
    s.metadata_provider = std::move(provider);
    s.tmdb_api_key = std::move(key);
    s.offline_mode = offline;
    return s;
}

// Only the TMDB form shows its key and address. Any other provider reads "OMDb", so these texts
// cannot tell whether a lookup service is configured.
std::string described(const std::optional<MetadataProvider>& provider) {
    if (!provider) return "none";
    if (const auto* tmdb = std::get_if<TmdbProvider>(&*provider)) return "TMDB " + tmdb->api_key + " " + tmdb->base_url;
    return "OMDb";
}

TEST(ProviderChoice, follows_the_setting_the_key_and_work_offline) {
    // A key set in the environment of whoever runs the tests would otherwise win over the keys in
    // the table.
    test::ScopedEnv no_env("QUILLBARROW_TMDB_API_KEY", nullptr);
    struct Case {
        const char* provider;
        std::optional<std::string> key;
        bool offline;
        const char* active;
    };
    // TMDB needs both the exact lower-case "tmdb" and a key that is not empty; everything else
    // falls back to OMDb. Working offline overrides both and leaves no provider.
    const Case cases[] = {
        {"tmdb", "k1", false, "TMDB k1 https://api.themoviedb.org/3"},
        {"tmdb", std::nullopt, false, "OMDb"},
        {"tmdb", "", false, "OMDb"},
        {"TMDB", "k1", false, "OMDb"},
        {"Tmdb", "k1", false, "OMDb"},
        {"omdb", "k1", false, "OMDb"},
        {"anything", std::nullopt, false, "OMDb"},
        {"tmdb", "k1", true, "none"},
        {"omdb", std::nullopt, true, "none"},
    };
    for (const Case& c : cases) {
        const auto s = settings_with(c.provider, c.key, c.offline);
        EXPECT_EQ(described(active_provider(s)), c.active) << c.provider;
        // Offline also blocks the two functions that bypass the provider setting, whichever
        // service they are asked for.
        if (c.offline) {
            EXPECT_EQ(described(make_provider(true, s)), "none");
            EXPECT_EQ(described(make_provider(false, s)), "none");
            EXPECT_EQ(described(provider_for_service("OMDb", s)), "none");
        }
    }
}

TEST(ProviderChoice, the_environment_key_comes_before_the_settings_key) {
    test::ScopedEnv env("QUILLBARROW_TMDB_API_KEY", " from-env ");
    // The key is used with its blanks. One of the two blanks before from-env is the separator
    // added by described, the other belongs to the key.
    EXPECT_EQ(described(active_provider(settings_with("tmdb", std::nullopt))),
              "TMDB  from-env  https://api.themoviedb.org/3");
    EXPECT_EQ(described(active_provider(settings_with("tmdb", "k1"))), "TMDB  from-env  https://api.themoviedb.org/3");
}

TEST(ProviderChoice, a_stored_provider_name_picks_its_own_service_without_falling_back) {
    test::ScopedEnv no_env("QUILLBARROW_TMDB_API_KEY", nullptr);
    const auto keyless = settings_with("tmdb", std::nullopt);
    const auto keyed = settings_with("omdb", "k2");
    // An entry stored under TMDB must not be looked up at the other service, so a missing key
    // gives none, whereas the setting would fall back.
    EXPECT_EQ(described(provider_for_service("TMDB", keyless)), "none");
    EXPECT_EQ(described(provider_for_service("TMDB", keyed)), "TMDB k2 https://api.themoviedb.org/3");
    EXPECT_EQ(described(provider_for_service("OMDb", keyed)), "OMDb");
    // Stored names are compared with the exact "TMDB", unlike the setting, which is spelled
    // "tmdb". Any other name means OMDb, even with a key at hand.
    EXPECT_EQ(described(provider_for_service("tmdb", keyed)), "OMDb");
    EXPECT_EQ(described(provider_for_service("", keyed)), "OMDb");
    // Without a stored name the choice follows the settings, as active_provider does.
    EXPECT_EQ(described(provider_for_service(std::nullopt, settings_with("tmdb", "k3"))),
              "TMDB k3 https://api.themoviedb.org/3");
}

TEST(ProviderChoice, the_lookup_service_form_carries_this_builds_service_or_none) {
    const auto provider = make_provider(false, settings_with("omdb", std::nullopt));
    ASSERT_TRUE(provider);
    const auto* service = std::get_if<LookupServiceProvider>(&*provider);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->config, built_in_lookup_service());
    // A build without a service still gets a provider, only with an empty config, so the address
    // is checked only when there is one.
    if (service->config) {
        EXPECT_FALSE(service->config->base_url.ends_with("/"));
        EXPECT_TRUE(service->config->base_url.starts_with("https://"));
    }
    EXPECT_EQ(provider_name(*provider), "OMDb");
    EXPECT_EQ(provider_name(TmdbProvider{}), "TMDB");
}

TEST(YearFromDate, reads_four_leading_ascii_digits_only) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> year;
    };
    // The first four bytes must all be ASCII digits, so a leading blank, "20a9" and full-width
    // digits fail. What follows them is ignored, and "0999" gives the number 999.
    const Case cases[] = {
        {"2019-05-03", 2019},   {"2008\u20132013", 2008}, {"1999", 1999},
        {"0999", 999},          {"", std::nullopt},       {"N/A", std::nullopt},
        {"199", std::nullopt},  {" 2019", std::nullopt},  {"\uFF12\uFF10\uFF11\uFF19", std::nullopt},
        {"20a9", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(year_from_date(c.text), c.year) << c.text;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two bytes of "é"
    // count as one character.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(ClipOverview, keeps_600_characters_and_cuts_longer_texts_at_a_late_blank) {
    // 1200 bytes but 600 characters: the limit counts characters, so the text stays whole and gets
    // no ellipsis.
    const std::string exact = repeat("é", 600);
    EXPECT_EQ(clip_overview(exact), exact);

    // 601 characters without white space: the first 600, trailing
    // punctuation removed, then the ellipsis.
    EXPECT_EQ(clip_overview(repeat("a", 597) + ".,:;"), repeat("a", 597) + "\u2026");
    EXPECT_EQ(clip_overview(repeat("a", 601)), repeat("a", 600) + "\u2026");

    // The last blank among the first 600 characters at byte 301: cut there.
    const std::string late = repeat("a", 301) + " " + repeat("b", 400);
    // The blank has to lie beyond byte 300 to be used; 301 is the first offset that qualifies.
    EXPECT_EQ(clip_overview(late), repeat("a", 301) + "\u2026");
    // At byte 300: no cut, all 600 characters kept.
    const std::string early = repeat("a", 300) + " " + repeat("b", 400);
    // 300 letters, the blank and 299 more letters make up the 600 characters kept.
    EXPECT_EQ(clip_overview(early), repeat("a", 300) + " " + repeat("b", 299) + "\u2026");
    // Byte offsets, not characters: 200 two-byte letters put the blank at byte 400.
    const std::string wide = repeat("é", 200) + " " + repeat("b", 500);
    // Counted in characters the blank would be at 200, too early for a cut; its byte offset of 400
    // is what allows it.
    EXPECT_EQ(clip_overview(wide), repeat("é", 200) + "\u2026");
    // Punctuation before the cut point is trimmed too.
    const std::string punctuated = repeat("a", 400) + ", ... " + repeat("b", 300);
    // The cut falls at the blank after the dots. Trimming then has to remove dots, blank and comma
    // in turn, not just one kind of character.
    EXPECT_EQ(clip_overview(punctuated), repeat("a", 400) + "\u2026");

    // 650 characters of nothing but blanks and punctuation are trimmed away completely, which
    // leaves the ellipsis alone.
    EXPECT_EQ(clip_overview(repeat(" ,.:;", 130)), "\u2026");
    const std::string clipped = clip_overview(repeat("word ", 200));
    // At most 600 characters of text plus the ellipsis. Here the last blank is the 600th
    // character, so the cut leaves whole words.
    EXPECT_LE(characters(clipped), 601u);
    EXPECT_TRUE(clipped.ends_with("word\u2026"));
}

}  // namespace
}  // namespace qb::metadata
