#pragma once
// Compiled regular expressions on UTF-8 text (PCRE2).
//
// Every pattern is compiled with UTF and UCP, so \d \s \w and \b are
// Unicode-aware and (?i) folds case by Unicode rules; "." stops at a line
// feed; "^" and "$" mean the start and the end of the whole text ("$" does not
// match before a final line feed). Write [0-9] where only ASCII digits are
// meant and \x{…} for a code point. Text that is not valid UTF-8 is matched as
// if each byte of a broken sequence were one character that is neither a
// letter, a digit nor white space (as U+FFFD would be); offsets and matched
// texts still refer to the text as given.
//
// A `Pattern` is immutable once built and may be matched from any number of
// threads at once; each match takes its own scratch space. A `LazyPattern`
// is a named process-wide constant that compiles on first use.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::support {

// One match: its byte offset in the subject and the matched text.
struct Match {
    std::size_t start = 0;
    std::string_view text;

    std::size_t end() const { return start + text.size(); }
};

// The groups of one match; [0] is the whole match, a group that took no part
// is empty.
using Captures = std::vector<std::optional<Match>>;

class Pattern {
public:
    // Compiles `text`. A pattern that does not compile is a programming error:
    // it throws std::logic_error naming the pattern, the offset and PCRE2's
    // message. Every constant pattern is compiled by a test.
    explicit Pattern(std::string_view text);
    ~Pattern();
    Pattern(Pattern&& other) noexcept;
    Pattern& operator=(Pattern&& other) noexcept;
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    std::string_view text() const { return m_text; }

    // Does the pattern match anywhere in `subject`?
    bool is_match(std::string_view subject) const;

    // The first match at or after byte `from`.
    std::optional<Match> find(std::string_view subject, std::size_t from = 0) const;

    // The groups of the first match, or none without a match.
    std::optional<Captures> captures(std::string_view subject) const;

    // Every non-overlapping match, left to right.
    std::vector<Match> find_all(std::string_view subject) const;

    // `subject` with every match (or only the first) replaced by `replacement`
    // taken literally.
    std::string replace_all(std::string_view subject, std::string_view replacement) const;
    std::string replace_first(std::string_view subject, std::string_view replacement) const;

    // `subject` with every match replaced by what `make` returns for its groups.
    std::string replace_all(std::string_view subject, const std::function<std::string(const Captures&)>& make) const;

private:
    // Runs one match of well-formed `searched` from `from`; fills `groups`
    // (when given) with views of `subject`, which has the same length, and
    // returns false when nothing matches.
    bool run(std::string_view subject, std::string_view searched, std::size_t from, Captures* groups) const;

    std::string m_text;
    void* m_code = nullptr;  // pcre2_code_8*
    std::size_t m_group_count = 0;
};

// Whether matching uses PCRE2's JIT-compiled code (on by default). Patterns
// are always JIT-compiled; turning this off makes every later match run
// PCRE2's interpreter instead, which only the benchmark wants.
void set_pattern_jit(bool enabled);
bool pattern_jit_enabled();

// The most backtracking steps one match may take; a match that needs more
// counts as no match, so hostile text cannot stall a scan.
inline constexpr std::uint32_t pattern_match_limit = 1'000'000;

// A named, shared pattern: holds the text from program start and compiles it
// the first time any thread uses it (other threads wait for that compile).
class LazyPattern {
public:
    constexpr explicit LazyPattern(std::string_view text) : m_text(text) {}
    LazyPattern(const LazyPattern&) = delete;
    LazyPattern& operator=(const LazyPattern&) = delete;

    std::string_view text() const { return m_text; }
    const Pattern& get() const;
    const Pattern* operator->() const { return &get(); }
    const Pattern& operator*() const { return get(); }

private:
    std::string_view m_text;
    mutable std::once_flag m_once;
    mutable std::optional<Pattern> m_compiled;
};

// A shared pattern with the name it is declared under, for the registries
// that let a test compile every constant pattern of an area.
struct NamedPattern {
    std::string_view name;
    const LazyPattern* pattern;
};

// The registry entry of the pattern declared as `name`.
#define QB_NAMED_PATTERN(name) \
    ::qb::support::NamedPattern { #name, &name }

}  // namespace qb::support
