#pragma once
// The guard around code that decodes data from outside (subtitle pictures,
// media bytes): an unexpected failure inside it must not end the
// application. It becomes an ERROR line in the diagnostics log and the
// user's "couldn't read this file" text.

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

namespace qb::support {

// Logs "{label}: panicked while processing untrusted input: {message}" at
// ERROR and returns the user text "QuillBarrow couldn't read this file — it
// may be malformed or corrupt. ({message})". An empty message reads
// "unknown error".
std::string untrusted_input_failure(std::string_view label, std::string_view message);

// Runs `work` and returns its result, or the text above when it throws.
template <typename Work>
auto guard_untrusted_input(std::string_view label, Work&& work)
    -> std::expected<std::invoke_result_t<Work>, std::string> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
            work();
            return {};
        } else {
            return work();
        }
    } catch (const std::exception& failure) {
        return std::unexpected(untrusted_input_failure(label, failure.what()));
    } catch (...) {
        return std::unexpected(untrusted_input_failure(label, {}));
    }
}

}  // namespace qb::support
