// Wraps PCRE2's 8-bit library, whose code unit width must be defined before pcre2.h is included.
// The public match calls, directly or through one another, put the subject through Searchable and
// then call run, which searches the well-formed text but cuts its results from the caller's
// subject. Both have the same length, so a match stays usable after the Searchable is gone, as
// long as the subject lives. Scratch data belongs to one call and the match context to one thread.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/support/pattern.h"

#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "core/utf8/utf8.h"

namespace qb::support {

namespace {

std::atomic<bool> g_use_jit{true};

pcre2_code* code_of(void* code) { return static_cast<pcre2_code*>(code); }

// One match context per thread: it only carries the match limit, but PCRE2
// does not promise that sharing one between threads is safe.
pcre2_match_context* thread_match_context() {
    // Built at a thread's first match and freed when the thread ends. If the context cannot be
    // created, pcre2_match gets null and falls back on PCRE2's default limit.
    struct Holder {
        pcre2_match_context* context = nullptr;
        Holder() {
            context = pcre2_match_context_create(nullptr);
            if (context != nullptr) pcre2_set_match_limit(context, pattern_match_limit);
        }
        ~Holder() { pcre2_match_context_free(context); }
    };
    thread_local Holder holder;
    return holder.context;
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// The length in bytes of the character that starts at `at` (1 for a stray
// byte), so that a search after an empty match never lands inside a character.
std::size_t character_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    // A sequence cut short counts only its good bytes: E2 82 at the end of the text gives 2, not
    // 3.
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= text.size() || (static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) {
            return k;
        }
    }
    return length;
}

// PCRE2 sees well-formed UTF-8 only: a text with broken sequences is matched
// as a same-length copy whose bad bytes are each SUB (U+001A), a character no
// pattern names, so offsets need no translation.
class Searchable {
public:
    explicit Searchable(std::string_view text) : m_view(text) {
        // Plain ASCII text skips the UTF-8 check, and valid text is viewed in place; only broken
        // text costs a copy.
        const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii || utf8::is_valid_utf8(text)) return;
        m_copy.assign(text);
        for (std::size_t i = 0; i < m_copy.size();) {
            const std::size_t length = utf8::utf8_sequence_length(m_copy, i);
            if (length == 0) {
                m_copy[i] = '\x1A';
                ++i;
            } else {
                i += length;
            }
        }
        m_view = m_copy;
    }
    // m_view may point into m_copy, so a copied object would view the other object's buffer.
    Searchable(const Searchable&) = delete;
    Searchable& operator=(const Searchable&) = delete;

    std::string_view view() const { return m_view; }

private:
    std::string_view m_view;
    std::string m_copy;
};

}  // namespace

void set_pattern_jit(bool enabled) { g_use_jit.store(enabled, std::memory_order_relaxed); }

bool pattern_jit_enabled() { return g_use_jit.load(std::memory_order_relaxed); }

Pattern::Pattern(std::string_view text) : m_text(text) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (context == nullptr) throw std::bad_alloc();
    // Fixes the line feed as the newline, whatever default the PCRE2 library was built with.
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    const std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(m_text.data()), m_text.size(), options, &error,
                                     &error_offset, context);
    pcre2_compile_context_free(context);
    if (code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw std::logic_error("pattern \"" + m_text + "\" does not compile at offset " + std::to_string(error_offset) +
                               ": " + reinterpret_cast<const char*>(message));
    }
    // Without JIT support (or when it fails) the interpreter serves every match.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    std::uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    // Group 0 is the whole match: "(a)(b)" has 2 captures and a count of 3.
    m_group_count = captures + 1;
    m_code = code;
}

Pattern::~Pattern() { pcre2_code_free(code_of(m_code)); }

Pattern::Pattern(Pattern&& other) noexcept
    : m_text(std::move(other.m_text)), m_code(other.m_code), m_group_count(other.m_group_count) {
    // The moved-from object's destructor then frees null, which PCRE2 ignores, rather than the
    // code that now belongs here.
    other.m_code = nullptr;
}

Pattern& Pattern::operator=(Pattern&& other) noexcept {
    if (this != &other) {
        pcre2_code_free(code_of(m_code));
        m_text = std::move(other.m_text);
        m_code = other.m_code;
        m_group_count = other.m_group_count;
        other.m_code = nullptr;
    }
    return *this;
}

bool Pattern::run(std::string_view subject, std::string_view searched, std::size_t from, Captures* groups) const {
    // A from equal to the size goes on, since an empty match at the very end is possible.
    if (from > searched.size()) return false;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code_of(m_code), nullptr));
    if (!data) throw std::bad_alloc();
    // `searched` is well-formed and `from` is always at a character boundary.
    const std::uint32_t options = PCRE2_NO_UTF_CHECK | (pattern_jit_enabled() ? 0 : PCRE2_NO_JIT);
    const int rc = pcre2_match(code_of(m_code), reinterpret_cast<PCRE2_SPTR>(searched.data()), searched.size(), from,
                               options, data.get(), thread_match_context());
    // No match, the match limit and every other failure all read as "no match".
    if (rc < 0) return false;
    if (groups != nullptr) {
        const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
        const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
        // Clears what the last round of replace_all left, so a group that takes no part now cannot
        // show an old match.
        groups->assign(m_group_count, std::nullopt);
        for (std::size_t i = 0; i < m_group_count && i < pairs; ++i) {
            const PCRE2_SIZE start = offsets[2 * i];
            const PCRE2_SIZE end = offsets[2 * i + 1];
            // Matching "(a)|(b)" against "b" leaves group 1 unset and fills group 2. An end before
            // the start can come from \K inside a lookahead; such a group also stays empty, which
            // is why callers test groups[0].
            if (start == PCRE2_UNSET || end < start) continue;
            (*groups)[i] = Match{start, subject.substr(start, end - start)};
        }
    }
    return true;
}

bool Pattern::is_match(std::string_view subject) const {
    const Searchable searchable(subject);
    return run(subject, searchable.view(), 0, nullptr);
}

std::optional<Match> Pattern::find(std::string_view subject, std::size_t from) const {
    // The boundary test below reads the repaired text, where a stray continuation byte has become
    // SUB and so is a valid start itself.
    const Searchable searchable(subject);
    // A start inside a character moves on to the next character.
    while (from < subject.size() && (static_cast<unsigned char>(searchable.view()[from]) & 0xC0) == 0x80) ++from;
    Captures groups;
    if (!run(subject, searchable.view(), from, &groups) || !groups[0]) return std::nullopt;
    return groups[0];
}

std::optional<Captures> Pattern::captures(std::string_view subject) const {
    const Searchable searchable(subject);
    Captures groups;
    if (!run(subject, searchable.view(), 0, &groups)) return std::nullopt;
    return groups;
}

std::vector<Match> Pattern::find_all(std::string_view subject) const {
    std::vector<Match> matches;
    // Borrows the loop of replace_all for its handling of empty matches; the text it builds is
    // thrown away.
    replace_all(subject, [&](const Captures& groups) {
        matches.push_back(*groups[0]);
        return std::string();
    });
    return matches;
}

std::string Pattern::replace_all(std::string_view subject,
                                 const std::function<std::string(const Captures&)>& make) const {
    const Searchable searchable(subject);
    const std::string_view searched = searchable.view();
    std::string out;
    out.reserve(subject.size());
    std::size_t copied = 0;
    std::size_t from = 0;
    Captures groups;
    // The search runs on the whole text from an offset, not on a cut-off rest, so lookbehind, \b
    // and "^" still see what comes before.
    while (from <= searched.size() && run(subject, searched, from, &groups) && groups[0]) {
        const Match whole = *groups[0];
        out.append(subject.substr(copied, whole.start - copied));
        out.append(make(groups));
        copied = whole.end();
        from = whole.end();
        // An empty match would be found again at the same place forever, so the search moves on
        // one character while copied stays, and the character passed over is copied with the next
        // piece. Replacing "x*" by "-" in "ab" matches at 0, 1 and 2 and gives "-a-b-".
        if (whole.text.empty()) {
            if (from >= searched.size()) break;
            from += character_length(searched, from);
        }
    }
    out.append(subject.substr(copied));
    return out;
}

std::string Pattern::replace_all(std::string_view subject, std::string_view replacement) const {
    return replace_all(subject, [&](const Captures&) { return std::string(replacement); });
}

std::string Pattern::replace_first(std::string_view subject, std::string_view replacement) const {
    const auto match = find(subject);
    if (!match) return std::string(subject);
    std::string out;
    out.reserve(subject.size() + replacement.size());
    out.append(subject.substr(0, match->start));
    out.append(replacement);
    out.append(subject.substr(match->end()));
    return out;
}

const Pattern& LazyPattern::get() const {
    // If the compile throws, the flag stays unset and the next call tries again. Once it succeeds
    // m_compiled is not changed again, so references handed out last as long as this object.
    std::call_once(m_once, [this] { m_compiled.emplace(m_text); });
    return *m_compiled;
}

}  // namespace qb::support
