#pragma once
// Ordering search hits by how closely each title resembles the query
// (Ratcliff/Obershelp "gestalt" similarity of the normalised texts), so
// that the exact title beats a more popular sequel or namesake. Popularity
// decides only between equal scores; nothing is dropped.

#include <string>
#include <string_view>
#include <vector>

#include "core/metadata/metadata_provider.h"

namespace qb::metadata {

// Lower-cased (full Unicode mapping), every run of characters other than
// a-z and 0-9 made one blank, trimmed. "Amélie" becomes "am lie".
std::string normalize_title(std::string_view text);

// 2·M / (la + lb) over characters, M the characters of the matching blocks
// found by repeatedly taking the longest common block (earliest in a, then
// in b) and searching both sides of it; 1.0 for two empty texts. Not
// symmetric.
double similarity_ratio(std::string_view a, std::string_view b);

// similarity_ratio(normalize_title(query), normalize_title(title)).
double title_similarity(std::string_view query, std::string_view title);

// Stable sort: higher similarity to the query first, then higher popularity.
void rank_movie_hits(std::vector<SearchHit>& hits, std::string_view query);
void rank_tv_hits(std::vector<SearchHit>& hits, std::string_view query);

}  // namespace qb::metadata
