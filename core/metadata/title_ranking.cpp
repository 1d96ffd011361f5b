/*
 * Scores how alike two texts are and orders search hits by that score. Query and titles are
 * normalised first, so case and punctuation do not weigh in. similarity_ratio then adds up
 * matching blocks, taking the longest one in a range with longest_block and queueing what is left
 * on either side. rank_hits works through a list of scores and indexes and moves the hits only
 * once their order is settled.
 */
#include "core/metadata/title_ranking.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>

#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::metadata {
namespace {

// Gives one element per character, so blocks can be indexed directly. The byte length reserved is
// an upper bound.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (const utf8::CodePoint c : utf8::code_points(text)) out.push_back(c.value);
    return out;
}

// A common run starting at a in the first text and b in the second. Length 0 means the range has
// no character in common.
struct Block {
    std::size_t a = 0;
    std::size_t b = 0;
    std::size_t length = 0;
};

// Half-open: the lo positions belong to the range, the hi positions do not.
struct Range {
    std::size_t a_lo, a_hi, b_lo, b_hi;
};

using PositionIndex = std::unordered_map<char32_t, std::vector<std::size_t>>;

// previous maps a position in b to the length of the common run ending there and at a[i - 1], so a
// match at j extends the run at j - 1. For "abc" and "xabc" the run grows 1, 2, 3 at j = 1, 2, 3,
// giving a = 2 - 3 + 1 = 0, b = 3 - 3 + 1 = 1 and length 3.
Block longest_block(const std::u32string& a, const PositionIndex& index, const Range& range) {
    Block best{.a = range.a_lo, .b = range.b_lo, .length = 0};
    std::unordered_map<std::size_t, std::size_t> previous;
    std::unordered_map<std::size_t, std::size_t> current;
    for (std::size_t i = range.a_lo; i < range.a_hi; ++i) {
        current.clear();
        auto positions = index.find(a[i]);
        if (positions != index.end()) {
            for (const std::size_t j : positions->second) {
                if (j < range.b_lo) continue;
                // Stopping early relies on ascending positions, which similarity_ratio ensures by
                // filling the index from the front of b.
                if (j >= range.b_hi) break;
                std::size_t k = 1;
                // At j = 0 nothing can precede the match, and j - 1 would wrap around.
                if (j > 0) {
                    auto run = previous.find(j - 1);
                    if (run != previous.end()) k += run->second;
                }
                current[j] = k;
                // Strictly greater, so among blocks of equal length the first one found stays:
                // earliest in a, then in b.
                if (k > best.length) best = Block{.a = i - k + 1, .b = j - k + 1, .length = k};
            }
        }
        std::swap(previous, current);
    }
    return best;
}

void rank_hits(std::vector<SearchHit>& hits, std::string_view query) {
    if (hits.size() < 2) return;
    // Each score once: the score is a pure function of the two texts, so
    // the order is that of comparing scores afresh.
    const std::string normal_query = normalize_title(query);
    struct Scored {
        double score;
        std::size_t index;
    };
    std::vector<Scored> scored;
    scored.reserve(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        scored.push_back({similarity_ratio(normal_query, normalize_title(hits[i].title)), i});
    }
    // Only scores and indexes move here. The comparison reads popularity from hits, so the hits
    // themselves must stay untouched until the sort is done.
    std::stable_sort(scored.begin(), scored.end(), [&](const Scored& x, const Scored& y) {
        if (x.score != y.score) return x.score > y.score;
        return hits[x.index].popularity > hits[y.index].popularity;
    });
    std::vector<SearchHit> ranked;
    ranked.reserve(hits.size());
    for (const Scored& entry : scored) ranked.push_back(std::move(hits[entry.index]));
    hits = std::move(ranked);
}

}  // namespace

std::string normalize_title(std::string_view text) {
    const std::string lowered = support::to_unicode_lower(text);
    std::string out;
    out.reserve(lowered.size());
    bool pending_blank = false;
    // Works on bytes: those of a non-ASCII character match neither range and act as a separator.
    // The blank is written only ahead of the next kept character, so none appears at either end:
    // "Spider-Man: 2" becomes "spider man 2".
    for (const char c : lowered) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (pending_blank && !out.empty()) out.push_back(' ');
            pending_blank = false;
            out.push_back(c);
        } else {
            pending_blank = true;
        }
    }
    return out;
}

double similarity_ratio(std::string_view a_text, std::string_view b_text) {
    const std::u32string a = code_points(a_text);
    const std::u32string b = code_points(b_text);
    // Avoids dividing zero by zero.
    if (a.size() + b.size() == 0) return 1.0;
    PositionIndex index;
    for (std::size_t j = 0; j < b.size(); ++j) index[b[j]].push_back(j);

    std::size_t matched = 0;
    // A list of open ranges takes the place of recursion. The order they are handled in does not
    // matter, since each only adds to the sum.
    std::vector<Range> pending{{0, a.size(), 0, b.size()}};
    while (!pending.empty()) {
        const Range range = pending.back();
        pending.pop_back();
        const Block block = longest_block(a, index, range);
        if (block.length == 0) continue;
        matched += block.length;
        // A side is queued only when both texts have characters left there; otherwise it could not
        // match anything.
        if (range.a_lo < block.a && range.b_lo < block.b) pending.push_back({range.a_lo, block.a, range.b_lo, block.b});
        if (block.a + block.length < range.a_hi && block.b + block.length < range.b_hi) {
            pending.push_back({block.a + block.length, range.a_hi, block.b + block.length, range.b_hi});
        }
    }
    // "alien" against "aliens" matches 5 characters: 10 / 11, about 0.91, so an exact "alien" at
    // 1.0 ranks ahead.
    return static_cast<double>(2 * matched) / static_cast<double>(a.size() + b.size());
}

double title_similarity(std::string_view query, std::string_view title) {
    return similarity_ratio(normalize_title(query), normalize_title(title));
}

void rank_movie_hits(std::vector<SearchHit>& hits, std::string_view query) { rank_hits(hits, query); }

void rank_tv_hits(std::vector<SearchHit>& hits, std::string_view query) { rank_hits(hits, query); }

}  // namespace qb::metadata
