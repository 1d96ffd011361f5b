/*
 * Answers a request for the root path with one fixed HTML document held in the program, and leaves
 * other paths to the caller as nullopt.
 */
#include "desktop/native/shell/placeholder_page.h"

namespace qb::shell {

namespace {

constexpr std::string_view page = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>QuillBarrow</title>
<style>
  html { color-scheme: light dark; }
  body { font-family: sans-serif; display: grid; place-items: center; height: 100vh; margin: 0; }
</style>
</head>
<body>
<main><h1>QuillBarrow</h1><p>The page is not part of this build yet.</p></main>
</body>
</html>
)";

}  // namespace

std::optional<Asset> placeholder_asset(std::string_view path) {
    // An exact match: "/index.html?x" gives nullopt.
    if (path != "/" && path != "/index.html") return std::nullopt;
    return Asset{"text/html; charset=utf-8", std::string(page), {}};
}

}  // namespace qb::shell
