#pragma once
// A test that needs something of the machine (an X server, a tool, a private
// bus) skips without it when a developer runs it by hand. Under scripts/test
// (QB_TEST_STRICT set) every such need is installed by the set-up, so a
// missing one fails the test: a skip there would hide a broken build.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace qb::test {

inline bool strict_run() {
    const char* strict = std::getenv("QB_TEST_STRICT");
    return strict != nullptr && *strict != '\0' && std::string_view(strict) != "0";
}

}  // namespace qb::test

// Ends the test when `condition` is false: a failure in a strict run, a skip
// otherwise. Use it where GTEST_SKIP would go.
#define QB_REQUIRE(condition, message)                     \
    do {                                                   \
        if (!(condition)) {                                \
            if (::qb::test::strict_run()) {                \
                FAIL() << "required: " << message;         \
            } else {                                       \
                GTEST_SKIP() << message;                   \
            }                                              \
        }                                                  \
    } while (false)
