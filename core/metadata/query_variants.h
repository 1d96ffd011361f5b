#pragma once
// Looser search texts for a user's search that found nothing: its longest
// distinctive words, and for the title lookup service the wildcard form
// ("blade* runner*"). Pure functions of their arguments.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata/metadata_provider.h"

namespace qb::metadata {

// At most three words of a query of two or more words, longest first (in
// characters; ties in query order): each stripped of non-alphanumerics at
// its ends, kept at four characters or more, without "with", "from" and
// "part", without repeats (lower-case forms compared), written as in the
// query.
std::vector<std::string> query_words(std::string_view query);

// The word with "*" behind it when it has more than two letters or digits
// and does not already end in "*".
std::string wildcard_word(std::string_view word);

// The query with every word wildcarded and single blanks between them; none
// for TMDb, or when that equals the trimmed query.
std::optional<std::string> wildcard_query(const MetadataProvider& provider, std::string_view query);

// The texts to try in order: the wildcard form of the whole query (when
// there is one), then each of query_words, wildcarded when that changes it.
// May repeat the query or an earlier entry; the caller skips repeats.
std::vector<std::string> fallback_queries(const MetadataProvider& provider, std::string_view query);

}  // namespace qb::metadata
