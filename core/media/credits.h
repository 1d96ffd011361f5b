#pragma once
// The credits of a file's selected title, as the subtitle classifier reads
// them: it counts how often a track's lines name the film's people. The
// records only; fetching and caching them is the metadata area's. The
// classifier reads them through a CreditsSource that looks them up at most
// once, and only when read.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qb::media {

struct CreditPerson {
    std::string name{};
    // "cast", "Creator", a crew job, or (lookup service) "Director"/"Writer".
    std::string role{};
    bool operator==(const CreditPerson&) const = default;
};

struct Credits {
    // "Title (1995)", or the title alone without a year.
    std::string title_label{};
    // Cast, then creators, then crew (TMDb); actors, directors, writers
    // (lookup service).
    std::vector<CreditPerson> people{};
    // Characters the cast play, and the names of people playing themselves.
    std::vector<std::string> character_names{};
    bool from_tmdb = false;
    bool operator==(const Credits&) const = default;
};

// What the classifier reads the credits through during one analysis run:
// the lookup runs on the first read (never without one), later reads give
// the same outcome. The source owns everything its lookup needs.
class CreditsSource {
public:
    using Lookup = std::function<std::optional<Credits>()>;

    CreditsSource() = default;
    explicit CreditsSource(Lookup lookup) : m_lookup(std::move(lookup)) {}
    CreditsSource(CreditsSource&&) = default;
    CreditsSource& operator=(CreditsSource&&) = default;

    // Safe to call from several threads of one run: the lookup runs once.
    const std::optional<Credits>& read();
    bool has_lookup() const { return static_cast<bool>(m_lookup); }

private:
    struct Outcome {
        std::once_flag once;
        std::optional<Credits> credits;
    };
    Lookup m_lookup;
    std::unique_ptr<Outcome> m_outcome = std::make_unique<Outcome>();
};

}  // namespace qb::media
