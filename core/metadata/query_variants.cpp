/*
 * Derives looser search texts from a query. fallback_queries puts the wildcard form of the whole
 * query first and then the single words from query_words, passing each of them through
 * wildcard_query as well. For TMDb wildcard_query yields nothing, so only the plain words remain
 * there.
 */
#include "core/metadata/query_variants.h"

#include <algorithm>

#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::metadata {
namespace {

// Counts code points, not bytes, so that the four-character limit treats accented words fairly:
// "Amé" is 3 characters though it takes 4 bytes.
std::size_t count_characters(std::string_view text) { return support::code_point_count(text); }

// The word without letters-or-digits-less characters at either end.
std::string_view strip_to_alphanumeric(std::string_view word) {
    // Offsets are in bytes, as substr needs. Only the ends are trimmed: "(don't)" becomes "don't",
    // since end moves on with each later letter or digit.
    std::size_t start = 0;
    std::size_t end = 0;  // one past the last alphanumeric character
    bool found = false;
    for (const utf8::CodePoint c : utf8::code_points(word)) {
        if (support::is_unicode_alphanumeric(c.value)) {
            if (!found) start = c.offset;
            found = true;
            end = c.end();
        }
    }
    return found ? word.substr(start, end - start) : std::string_view();
}

}  // namespace

std::vector<std::string> query_words(std::string_view query) {
    const std::vector<std::string_view> words = support::split_unicode_white_space(query);
    // A single word would only repeat the query that has already been tried.
    if (words.size() < 2) return {};
    struct Kept {
        std::string_view word;
        std::size_t characters;
    };
    std::vector<Kept> kept;
    std::vector<std::string> kept_lower;
    for (const std::string_view raw : words) {
        const std::string_view word = strip_to_alphanumeric(raw);
        const std::size_t characters = count_characters(word);
        // A word made of punctuation alone was stripped to nothing, counts 0 and drops out here
        // too.
        if (characters < 4) continue;
        std::string lower = support::to_unicode_lower(word);
        if (lower == "with" || lower == "from" || lower == "part") continue;
        if (std::find(kept_lower.begin(), kept_lower.end(), lower) != kept_lower.end()) continue;
        kept_lower.push_back(std::move(lower));
        kept.push_back({word, characters});
    }
    // The sort must be stable for words of equal length to stay in query order. "The Lord of the
    // Rings" keeps "Lord" (4) and "Rings" (5) and gives "Rings", "Lord".
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept& a, const Kept& b) { return a.characters > b.characters; });
    std::vector<std::string> result;
    // The kept words are views into the query, so they are copied into strings before being
    // returned.
    for (std::size_t i = 0; i < kept.size() && i < 3; ++i) result.emplace_back(kept[i].word);
    return result;
}

std::string wildcard_word(std::string_view word) {
    if (word.ends_with('*')) return std::string(word);
    const utf8::CodePoints all = utf8::code_points(word);
    const auto alphanumerics =
        std::ranges::count_if(all, [](utf8::CodePoint c) { return support::is_unicode_alphanumeric(c.value); });
    // "of" stays as it is, "its" becomes "its*". Letters and digits count wherever they stand in
    // the word.
    return alphanumerics > 2 ? std::string(word) + "*" : std::string(word);
}

std::optional<std::string> wildcard_query(const MetadataProvider& provider, std::string_view query) {
    if (is_tmdb(provider)) return std::nullopt;
    std::string joined;
    for (const std::string_view word : support::split_unicode_white_space(query)) {
        if (!joined.empty()) joined.push_back(' ');
        joined += wildcard_word(word);
    }
    // The comparison also sees spacing: "up  we" with two blanks gains no star but still comes
    // back as "up we". An empty query equals its trimmed form and gives none.
    if (joined == support::trim_unicode(query)) return std::nullopt;
    return joined;
}

std::vector<std::string> fallback_queries(const MetadataProvider& provider, std::string_view query) {
    std::vector<std::string> queries;
    if (auto whole = wildcard_query(provider, query)) queries.push_back(std::move(*whole));
    for (std::string& word : query_words(query)) {
        auto wildcarded = wildcard_query(provider, word);
        // The plain word is used when no wildcard form exists: for TMDb, or for a word such as
        // "a--b", which has four characters but only two letters.
        queries.push_back(wildcarded ? std::move(*wildcarded) : std::move(word));
    }
    return queries;
}

}  // namespace qb::metadata
