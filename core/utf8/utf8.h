#pragma once
// UTF-8 checks and decoding, shared by every module that handles outside
// text, the diagnostics log among them: this area depends on nothing else.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace qb::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence that starts at `offset`, or 0
// when the bytes there are ill-formed (or cut off by the end).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t offset);

// The bytes with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart.
std::string to_valid_utf8(std::string_view bytes);

// One code point of UTF-8 text: its value and where its bytes stand.
struct CodePoint {
    char32_t value = 0;
    std::size_t offset = 0;
    std::size_t length = 0;

    std::size_t end() const { return offset + length; }
};

// The code point that starts at `offset` (which must be inside the bytes).
// An ill-formed or cut-off sequence (a stray continuation byte, an overlong
// form, a surrogate, a value past U+10FFFF) reads as U+FFFD one byte long,
// so every byte of a broken sequence is a character of its own.
CodePoint decode_utf8(std::string_view bytes, std::size_t offset);

// The code points of UTF-8 text in order, decoded as `decode_utf8` does:
//     for (const CodePoint c : code_points(text)) ...
class CodePoints {
public:
    class iterator {
    public:
        using value_type = CodePoint;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        iterator(std::string_view text, std::size_t offset)
            : m_text(text), m_current(offset < text.size() ? decode_utf8(text, offset) : CodePoint{0, offset, 0}) {}

        CodePoint operator*() const { return m_current; }
        iterator& operator++() {
            *this = iterator(m_text, m_current.end());
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const { return m_current.offset == other.m_current.offset; }

    private:
        std::string_view m_text;
        CodePoint m_current;
    };

    explicit CodePoints(std::string_view text) : m_text(text) {}
    iterator begin() const { return {m_text, 0}; }
    iterator end() const { return {m_text, m_text.size()}; }

private:
    std::string_view m_text;
};

inline CodePoints code_points(std::string_view text) { return CodePoints(text); }

}  // namespace qb::utf8
